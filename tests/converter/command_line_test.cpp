// The converter's command line: every option's value rules and error text,
// the usage, version and format texts, the dispatch by extension and the exit
// codes the shell sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/convert_options.h"
#include "tests/converter/converter_test_util.h"
#include "tests/support/test_support.h"

using convtest::Result;
using convtest::RunParser;

namespace {

// With an input that cannot be opened, a valid command line still ends quickly and in a known way:
// in the listing without an output file, in "Open Fail" with one. No media file is needed to tell
// accepted options from refused ones.
const std::string kMissing = "/nonexistent/input.qxv";
// Built from kMissing, which has to stay above it: objects in one source file are initialised in
// the order they are defined. An input that does not open is reported inside the listing, and the
// exit code is still 0.
const std::string kListingOfMissing = "-- Input File Info --\n Path: " + kMissing + "\n Open Error\n";

// One command line and its result. The output is compared as a whole, so an extra or missing line
// fails the case too.
struct Case {
  std::vector<std::string> args;
  std::string out;  // the whole output expected
  int code;
};

// Puts a complete input in front, so {"-vq", "100"} becomes -i, the missing path, -vq, 100.
// Passing {"-i"} therefore makes a second -i that has no value. The vector is taken by value, so
// the caller's own copy does not change.
std::vector<std::string> WithInput(std::vector<std::string> args) {
  args.insert(args.begin(), {"-i", kMissing});
  return args;
}

// An accepted value shows itself by the listing and code 0, a refused one by its own error text
// and -1. Since the input never opens, these cases cover reading and checking of the options, not
// conversion. A limit is usually tested from both sides, such as -vq 100 against 101.
TEST(ConverterCommandLine, OptionTable) {
  const std::string listing = kListingOfMissing;
  // Some checks depend on the rest of the line. "-map 1:0" is refused with one input but accepted
  // with two, even when it stands before both, so the input number is checked once all inputs are
  // known. "-ar 22050" passes without an output and for .qxv, but not for .mp4, .mov or .m4a. An
  // unknown word in last place, such as "-z", is taken as the output name and fails for its
  // extension. "-version" wins even when no input is given.
  const std::vector<Case> cases = {
      // Options that need a value but stand last.
      {WithInput({"-vq"}), "Illegal Options\n", -1},
      {WithInput({"-i"}), "Illegal Options\n", -1},
      {WithInput({"-map"}), "Illegal Options\n", -1},
      // Only the last argument can be the output; "-y" is an option even there.
      {WithInput({"out.qxv", "-y"}), "Unknown Option out.qxv Detected (-h for Help)\n", -1},
      {WithInput({"-y"}), listing, 0},
      {WithInput({"-z"}), "Unknown Output File Extention\n", -1},
      {{"-y", "out.qxv"}, "No Input File Specified\n", -1},
      // -map F:S.
      {WithInput({"-map", "0:0"}), listing, 0},
      {WithInput({"-map", "0:1"}), listing, 0},
      {WithInput({"-map", "0:0:1"}), listing, 0},
      {WithInput({"-map", " 0: 1"}), listing, 0},
      {WithInput({"-map", "1:2"}), "Illegal -map value\n", -1},
      {WithInput({"-map", "-1:0"}), "Illegal -map value\n", -1},
      {WithInput({"-map", "0"}), "Illegal -map value\n", -1},
      {WithInput({"-map", ":0"}), "Illegal -map value\n", -1},
      {WithInput({"-map", "0:"}), "Illegal -map value\n", -1},
      {WithInput({"-map", "1:0"}), "Illegal -map value\n", -1},  // names no input
      // Two inputs: the first does not open and ends the listing.
      {{"-map", "1:0", "-i", kMissing, "-i", kMissing},
       "-- Input File Info (1/2) --\n Path: " + kMissing + "\n Open Error\n",
       0},
      // -vcodec.
      {WithInput({"-vcodec", "qxv3-dct+"}), listing, 0},
      {WithInput({"-vcodec", "Copy"}), listing, 0},
      {WithInput({"-vcodec", "h264"}), listing, 0},
      {WithInput({"-vcodec", "QXV3-DCT+ "}), "Illegal -vcodec value\n", -1},
      {WithInput({"-vcodec", "QXV4-DCT"}), "Illegal -vcodec value\n", -1},
      // -s and -aspect.
      {WithInput({"-s", "640x480"}), listing, 0},
      {WithInput({"-s", "640X480"}), listing, 0},
      {WithInput({"-s", "-1x-1"}), listing, 0},
      {WithInput({"-s", "0x0"}), "Illegal -s value\n", -1},
      {WithInput({"-s", "640x0"}), "Illegal -s value\n", -1},
      {WithInput({"-s", "640"}), "Illegal -s value\n", -1},
      {WithInput({"-s", "x480"}), "Illegal -s value\n", -1},
      {WithInput({"-s", "99999x480"}), "Illegal -s value\n", -1},
      {WithInput({"-aspect", "16:9"}), listing, 0},
      {WithInput({"-aspect", "16:0"}), "Illegal -aspect value\n", -1},
      {WithInput({"-aspect", "16/9"}), "Illegal -aspect value\n", -1},
      // Doubles: -r above 0, -ss and -t not below 0.
      {WithInput({"-r", "10.0"}), listing, 0},
      {WithInput({"-r", "90abc"}), listing, 0},
      {WithInput({"-r", "0"}), "Illegal -r value\n", -1},
      {WithInput({"-r", "abc"}), "Illegal -r value\n", -1},
      {WithInput({"-r", "inf"}), "Illegal -r value\n", -1},
      {WithInput({"-ss", "0"}), listing, 0},
      {WithInput({"-ss", "1:30"}), listing, 0},
      {WithInput({"-ss", "-0.5"}), "Illegal -ss value\n", -1},
      {WithInput({"-t", "0"}), listing, 0},
      {WithInput({"-t", "-1"}), "Illegal -t value\n", -1},
      // Integers.
      {WithInput({"-vq", "100"}), listing, 0},
      {WithInput({"-vq", "-1"}), "Illegal -vq value\n", -1},
      {WithInput({"-vq", "101"}), "Illegal -vq value\n", -1},
      {WithInput({"-vq", "90abc"}), listing, 0},
      {WithInput({"-vk", "1"}), listing, 0},
      {WithInput({"-vk", "0"}), "Illegal -vk value\n", -1},
      {WithInput({"-ar", "22050"}), listing, 0},
      {WithInput({"-ar", "22000"}), "Illegal -ar value\n", -1},
      {WithInput({"-ac", "2"}), listing, 0},
      {WithInput({"-ac", "3"}), "Illegal -ac value\n", -1},
      {WithInput({"-as", "4"}), listing, 0},
      {WithInput({"-as", "24"}), "Illegal -as value\n", -1},
      {WithInput({"-b", "2000M"}), listing, 0},
      {WithInput({"-b", "3000M"}), "Illegal -b value\n", -1},
      {WithInput({"-b", "0"}), "Illegal -b value\n", -1},
      {WithInput({"-ab", "192k"}), listing, 0},
      {WithInput({"-ab", "96000"}), listing, 0},
      {WithInput({"-ab", "192"}), "Illegal -ab value\n", -1},
      {WithInput({"-loop", "0"}), listing, 0},
      {WithInput({"-loop", "-1"}), "Illegal -loop value\n", -1},
      {WithInput({"-hwenc", "0"}), listing, 0},
      {WithInput({"-hwenc", "2"}), "Illegal -hwenc value\n", -1},
      {WithInput({"-profile", "2"}), listing, 0},
      {WithInput({"-profile", "3"}), "Illegal -profile value\n", -1},
      {WithInput({"-v", "-an"}), listing, 0},
      // A bad option ends the run before a later -h.
      {WithInput({"-vq", "200", "-h"}), "Illegal -vq value\n", -1},
      // Extensions and the codec the container carries.
      {WithInput({"out"}), "Unknown Output File Extention\n", -1},
      {WithInput({"out."}), "Unknown Output File Extention\n", -1},
      {WithInput({"/dir.x/movie"}), "Unknown Output File Extention\n", -1},
      {WithInput({"out.xyz"}), "Unknown Output File Extention\n", -1},
      {WithInput({"-ar", "22050", "OUT.MP4"}), "Illegal -ar value\n", -1},
      {WithInput({"-ar", "22050", "out.mov"}), "Illegal -ar value\n", -1},
      {WithInput({"-ar", "22050", "out.m4a"}), "Illegal -ar value\n", -1},
      {WithInput({"-vcodec", "copy", "out.mp4"}), "Illegal -vcodec value\n", -1},
      {WithInput({"-vcodec", "copy", "out.avi"}), "Illegal -vcodec value\n", -1},
      {WithInput({"-vcodec", "QXV2-DCT", "out.mov"}), "Illegal -vcodec value\n", -1},
      {WithInput({"-vcodec", "H264", "out.qxv"}), "Illegal -vcodec value\n", -1},
      // Dispatched: the missing input fails in the pipeline.
      {WithInput({"-ar", "22050", "out.qxv"}), "Open Fail (" + kMissing + ")\n", -1},
      {WithInput({"out.wav"}), "Open Fail (" + kMissing + ")\n", -1},
      {WithInput({"out.gif"}), "Open Fail (" + kMissing + ")\n", -1},
      {WithInput({"out.jpg"}), "Open Fail (" + kMissing + ")\n", -1},
      // -version after other options.
      {WithInput({"-version"}), "QXV Converter for Windows Ver1.1.2\n", 0},
      {WithInput({"-y", "-version", "out.qxv"}), "QXV Converter for Windows Ver1.1.2\n", 0},
      {{"-version"}, "QXV Converter for Windows Ver1.1.2\n", 0},
  };
  // The cases are independent: each one parses its own arguments from the start, and a failed
  // expectation does not stop those after it.
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    // The trace lasts until the end of this round and adds the arguments to a failure message;
    // without it, the many cases with equal output could not be told apart.
    SCOPED_TRACE(line);
    const Result run = RunParser(c.args);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, c.out);
  }
}

// A pipe or a socket given as the input is refused with the input's usual
// error, by the listing and by every pipeline, without waiting on the pipe.
TEST(ConverterCommandLine, PipesAndSocketsAreNoInputs) {
  qxtest::ScratchDir dir("converter_special");
  const std::vector<std::string> special = qxtest::MakeSpecialFiles(dir.path(), "in", ".mp4");
  // Opening a pipe for reading normally blocks until some process opens it for writing. No writer
  // exists here, so a converter that simply opened its input would hang; the helper turns such a
  // wait into a failed expectation.
  EXPECT_TRUE(qxtest::ReturnsWithoutPipeWriter(special, [&] {
    for (const std::string& input : special) {
      // Without an output file the refusal is part of the listing; with one, below, it is the
      // "Open Fail" text and -1.
      EXPECT_EQ(RunParser({"-i", input}).out, "-- Input File Info --\n Path: " + input + "\n Open Error\n");
      // The extension chooses the pipeline, so the same input is tried with several of them to
      // reach each one's own opening of the file.
      for (const char* output : {"out.qxv", "out.mp4", "out.avi", "out.wav", "out.gif", "out.jpg"}) {
        SCOPED_TRACE(input + " -> " + output);
        const Result run = RunParser({"-i", input, dir.File(output)});
        EXPECT_EQ(run.code, -1);
        EXPECT_EQ(run.out, "Open Fail (" + input + ")\n");
      }
    }
  })) << "the converter waited on a pipe";
}

TEST(ConverterCommandLine, InputCountAndPathLength) {
  std::vector<std::string> args;
  // Fills the list to exactly kMaxInputs, which must still be accepted. The further -i below has
  // no value, yet the answer is not "Illegal Options": the number of inputs is checked before the
  // missing value is noticed.
  for (int i = 0; i < kMaxInputs; ++i) args.insert(args.end(), {"-i", kMissing});
  args.push_back("-i");
  EXPECT_EQ(RunParser(args).out, "Too many input file\n");

  // Paths have no length of the program's own: one past the system's limit
  // is a file that does not open, as input and as output.
  const std::string longest = "/" + std::string(4200, 'a');
  // The name is 4201 characters long with its slash. The first run has no output and so lists the
  // input with code 0; the second has one and fails with -1, just as a short missing path does.
  Result run = RunParser({"-i", longest});
  EXPECT_EQ(run.code, 0);
  EXPECT_NE(run.out.find(" Open Error\n"), std::string::npos);
  run = RunParser({"-i", longest, "out.qxv"});
  EXPECT_EQ(run.code, -1);
  EXPECT_EQ(run.out, "Open Fail (" + longest + ")\n");
  qxtest::ScratchDir dir("converter_long_output");
  const std::string tone = convtest::Fixture("tone.wav");
  // The input is a real sound file this time, so the run gets past opening it and the failure
  // comes from the output path.
  run = RunParser({"-i", tone, dir.path() + longest + ".wav"});
  EXPECT_EQ(run.code, -1);
  // Only the path is looked for, so the wording around it may change without breaking the test.
  EXPECT_NE(run.out.find(longest), std::string::npos) << run.out;
}

TEST(ConverterCommandLine, Texts) {
  const Result usage = RunParser({"-h"});
  EXPECT_EQ(usage.code, 0);
  // A find result of 0 means the output begins with this text, not merely that it contains it.
  EXPECT_EQ(usage.out.find("---------------------------------------------------\n"
                           " QXVConverter                                      \n"
                           "---------------------------------------------------\n"
                           "- Usage -\nQXVConv OPTIONS [OutputFile]\n\nOPTIONS:\n-version\n Display Version\n"),
            0u);
  EXPECT_NE(usage.out.find("-ac NumberOfChannels (e.q. -ac 1)\n Specify Output Audio Channels (1/2)\n"),
            std::string::npos);
  EXPECT_NE(usage.out.find(" Specify H.264 HwEncode  (0:Disable 1:Enable)\n"), std::string::npos);
  const std::string last = "-profile Value (e.g. -profile 2)\n Specify H.264 Profile (0:Baseline 1:Main 2:High)\n";
  // Checks that the usage ends with this text: the distance from its last occurrence to the end
  // must equal its own length. If the text were absent, rfind would give npos and the difference
  // would wrap to size() + 1.
  EXPECT_EQ(usage.out.size() - usage.out.rfind(last), last.size());
  // An empty command line prints the same usage as -h.
  EXPECT_EQ(RunParser({}).out, usage.out);

  // The whole text is compared, including the space after "copy", so any change to the list of
  // formats has to be made here as well.
  EXPECT_EQ(RunParser({"-formats"}).out,
            "-----------------------------\n Supported Format and Codecs \n-----------------------------\n"
            "Dreampaintbox Movie Output (*.qxv)\n QXV2-YV12 / QXV2-RGB / QXV2-DCT / QXV2-DCT+\n"
            " QXV3-YV12 / QXV3-RGB / QXV3-DCT / QXV3-DCT+\n copy \nMPEG4 Output (*.mp4)\n H264\n"
            "Animation GIF Output (*.gif)\n GIF\nAudio Output (*.m4a / *.wav)\n AAC / PCM\n"
            "Image Output (*.jpg / *.png)\n JPEG / PNG\n");
}

TEST(ConverterCommandLine, NumberReading) {
  struct IntCase {
    const char* text;
    bool ok;
    int32_t value;
  };
  // Leading spaces and a sign are allowed and reading stops at the first character that is not a
  // digit, so "90abc" is 90. Text without a leading number fails, and so does a value outside 32
  // bits: 2147483648 is one too large, while -2147483648 just fits.
  for (const IntCase& c :
       {IntCase{"90abc", true, 90}, IntCase{"  -7", true, -7}, IntCase{"+12", true, 12}, IntCase{"abc", false, 0},
        IntCase{"", false, 0}, IntCase{"2147483647", true, 2147483647}, IntCase{"2147483648", false, 0},
        IntCase{"-2147483648", true, INT32_MIN}, IntCase{"99999999999999999999", false, 0}}) {
    int32_t v = 0;
    EXPECT_EQ(ReadIntValue(c.text, &v), c.ok) << c.text;
    // The value is compared only after a success; what a refused text leaves in v is not laid down
    // here.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  double d = 0;
  EXPECT_TRUE(ReadDoubleValue("1:30", &d));
  // Reading stops at the colon, so "1:30" means 1 second and not 90. This is also why -ss accepts
  // it in the option table.
  EXPECT_EQ(d, 1.0);
  EXPECT_TRUE(ReadDoubleValue(" 60.5s", &d));
  EXPECT_EQ(d, 60.5);
  // "nan" is refused although the C library's number reading knows the word; ":30" fails because
  // no number comes before the colon.
  EXPECT_FALSE(ReadDoubleValue("nan", &d));
  EXPECT_FALSE(ReadDoubleValue(":30", &d));

  struct RateCase {
    const char* text;
    bool ok;
    int32_t value;
  };
  // The suffixes are decimal: k is 1000 and M is 1000000, with k accepted in either case. The
  // fraction is dropped before multiplying, so "1.5M" is 1 x 1000000. The product must fit 32
  // bits: 2000M gives 2000000000 and passes, while 3000M and 5000000k exceed 2147483647 and fail.
  // Without a suffix the number is used as it stands.
  for (const RateCase& c :
       {RateCase{"4M", true, 4000000}, RateCase{"192k", true, 192000}, RateCase{"192K", true, 192000},
        RateCase{"1.5M", true, 1000000}, RateCase{"2000M", true, 2000000000}, RateCase{"3000M", false, 0},
        RateCase{"5000000k", false, 0}, RateCase{"128000", true, 128000}, RateCase{"k", false, 0},
        RateCase{"", false, 0}, RateCase{"-5k", false, 0}}) {
    int32_t v = 0;
    EXPECT_EQ(ParseBitRate(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // Only the case of letters is ignored. Lengths must agree, so a name that is merely the
  // beginning of the other does not match.
  EXPECT_TRUE(CompareNoCase("qxv3-dct+", "QXV3-DCT+"));
  EXPECT_TRUE(CompareNoCase("", ""));
  EXPECT_FALSE(CompareNoCase("qxv", "qxv3"));
}

// The program itself: output on standard output and the exit status the
// shell sees (-1 is 255).
TEST(ConverterProgram, ExitStatus) {
  // Starts the real program instead of calling the parser. The system keeps only the low eight
  // bits of the exit status, so -1 arrives as 255, while the text is the same as in the option
  // table.
  convtest::Result run = convtest::RunProgram({"-i", kMissing, "-vq"});
  EXPECT_EQ(run.code, 255);
  EXPECT_EQ(run.out, "Illegal Options\n");
  // A listing counts as success for the shell too, even though its input could not be opened.
  run = convtest::RunProgram({"-i", kMissing});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, kListingOfMissing);
}

}  // namespace
