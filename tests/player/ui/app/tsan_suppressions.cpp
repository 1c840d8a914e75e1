// Libraries not built with ThreadSanitizer hand memory between their own
// threads through atomics it cannot see: FFmpeg's decoding threads, and the
// pool on which Qt's paint engine splits large image operations during a
// paint. Their allocations and frees look unsynchronised through the
// sanitizer's malloc and free interceptors; those reports are about the
// libraries' inside, so they are kept out of the program's thread tests.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libavutil.so\n"
         "called_from_lib:libavcodec.so\n"
         "called_from_lib:libavformat.so\n"
         "called_from_lib:libavdevice.so\n"
         "called_from_lib:libswscale.so\n"
         "called_from_lib:libswresample.so\n"
         "called_from_lib:libQt6Gui.so\n"
         "race:QArrayData::reallocateUnaligned\n";
}
