// FFmpeg's libraries are not built with ThreadSanitizer: the atomics with
// which their worker threads hand buffers to each other are invisible to it,
// so FFmpeg's own allocations and frees look unsynchronised when the
// sanitizer sees them through its malloc and free interceptors. Those
// reports are about FFmpeg's inside; this file keeps them out of the thread
// tests (the readers' own code stays checked).
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libavutil.so\n"
         "called_from_lib:libavcodec.so\n"
         "called_from_lib:libavformat.so\n"
         "called_from_lib:libavdevice.so\n"
         "called_from_lib:libswscale.so\n"
         "called_from_lib:libswresample.so\n";
}
