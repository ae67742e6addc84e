// SPDX-License-Identifier: MIT
// beamlink.conf: what each line gives or why it is skipped, how the command line overrides it,
// the files that are never read, and the writing that keeps what it does not know.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QTest>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "StationConfig.h"
#include "TempDir.h"

namespace beamlink {
namespace {

using testing::readText;
using testing::TempDir;
using testing::writeText;

// The text uses CRLF endings, a comment line, a blank line, blanks around name and value and a
// trailing comment, and none of these may raise a warning. The locator's centre follows
// Maidenhead: J, O, 2, 2 give the corner 52° N 4° E, subsquare n adds 13 × 5′ of longitude and b
// adds 2.5′ of latitude, and half a subsquare more gives 52.0625 N, 5.125 E.
TEST(StationConfig, EachSettingAndTheLinesAroundIt) {
    const ConfigFile f = parseConfigText(
        "# my station\r\n"
        "\r\n"
        "  locator = JO22nb   # the club's square\r\n"
        "target=sun\r\n"
        "port=rfc2217://127.0.0.1:7000\r\n"
        "log=/var/log/beam#1.csv\r\n",
        "beamlink.conf");
    // The message after << is streamed only when the check fails, so front() is reached only when
    // there is at least one warning.
    EXPECT_TRUE(f.warnings.empty()) << f.warnings.front();
    EXPECT_EQ(f.options.locator.value_or(""), "JO22nb");
    ASSERT_TRUE(f.options.station);
    EXPECT_NEAR(f.options.station->latitude, 52.0625, 1e-9);
    EXPECT_NEAR(f.options.station->longitude, 5.125, 1e-9);
    EXPECT_EQ(f.options.target, Body::sun);
    EXPECT_EQ(f.options.port.value_or(""), "rfc2217://127.0.0.1:7000");
    // A '#' inside a value is part of it; only one after a blank starts a comment.
    EXPECT_EQ(f.options.log.value_or(""), "/var/log/beam#1.csv");
    // No rotctld line was given, so the rotator address stays unset beside a place.
    EXPECT_FALSE(f.options.rotctld);

    // An IPv6 host is given in brackets so its colons do not split off the port; the brackets are
    // not part of the parsed host.
    const ConfigFile r = parseConfigText("rotctld=[::1]:4533\nstation=", "c");
    EXPECT_EQ(r.options.rotctld->host, "::1");
    EXPECT_EQ(r.options.rotctld->port, 4533);
}

// Each case is a file whose single bad line must give exactly one warning; the expected text is
// matched as a prefix, and every warning must end in "; line ignored".
TEST(StationConfig, ALineThatCannotBeUsedIsNamedWithItsNumberAndSkipped) {
    struct Case {
        const char* text;
        const char* warning;
    };
    // The numbers after the file name count lines from 1 with blank and comment lines included, as
    // the cases with empty or '#' lines show; a repeated or conflicting setting is blamed on the
    // later line, which names the line that stands.
    const Case cases[] = {
        {"speed=9600", "f.conf:1: unknown setting 'speed'; line ignored"},
        {"locator", "f.conf:1: expected name=value"},
        {"station=91,0", "f.conf:1: station '91,0': expected LAT,LON[,HEIGHT]"},
        {"locator=ZZ99",
         "f.conf:1: locator 'ZZ99': not a Maidenhead locator: character 1 ('Z') must be a letter A "
         "to R"},
        {"target=venus\nlocator=JO22", "f.conf:1: target 'venus': expected moon, sun"},
        {"rotctld=70000", "f.conf:1: rotctld '70000': expected [ADDRESS:]PORT"},
        {"port=", "f.conf:1: port '': needs a port name"},
        {"locator=JO22\n#\nstation=1,2", "f.conf:3: the place was already given on line 1"},
        {"port=a\nport=b", "f.conf:2: port was already given on line 1"},
        {"rotctld=4533\nlocator=JO22", "f.conf:2: locator and the rotator port on line 1 both"},
        {"station=1,2\n\nrotctld=4533", "f.conf:3: rotctld and the place on line 1 both"},
        {"\n\ntarget=sun", "f.conf:3: target needs a place (station= or locator=)"},
    };
    for (const Case& c : cases) {
        const ConfigFile f = parseConfigText(c.text, "f.conf");
        // ASSERT stops at the first case with the wrong count, so the checks below never index an
        // empty vector.
        ASSERT_EQ(f.warnings.size(), 1u) << c.text;
        EXPECT_TRUE(f.warnings[0].starts_with(c.warning)) << c.text << "\n" << f.warnings[0];
        EXPECT_TRUE(f.warnings[0].ends_with("; line ignored")) << f.warnings[0];
    }
    // The lines around a bad one still count; the first of two places stands.
    const ConfigFile f = parseConfigText("port=COM3\nbogus\nlocator=JO22\nstation=1,2\n", "f");
    EXPECT_EQ(f.warnings.size(), 2u);
    EXPECT_EQ(f.options.port.value_or(""), "COM3");
    EXPECT_EQ(f.options.locator.value_or(""), "JO22");
}

TEST(StationConfig, FilesThatAreNeverReadAsSettings) {
    TempDir dir;
    // A missing file and an empty path are both silent: having no file is a normal start.
    EXPECT_TRUE(readConfigFile(dir.file("missing.conf")).warnings.empty());
    EXPECT_TRUE(readConfigFile("").warnings.empty());

    const std::string big = dir.file("big.conf");
    // The port line plus kMaxConfigSize comment bytes puts the file over the limit by the port
    // line's length; the check on port below shows that no part of it is read, not even its first
    // line.
    writeText(big, "port=COM2\n" + std::string(kMaxConfigSize, '#'));
    const std::string fifo = dir.file("fifo.conf");
    // Opening a FIFO for reading blocks until a writer appears, so this test would hang if the
    // FIFO were read instead of skipped.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& [path, why] :
         std::vector<std::pair<std::string, std::string>>{{dir.path().string(), "a directory"},
                                                          {fifo, "not a regular file"},
                                                          {"/dev/null", "a device, not a file"},
                                                          {big, "larger than 64 KiB"}}) {
        const ConfigFile f = readConfigFile(path);
        ASSERT_EQ(f.warnings.size(), 1u) << path;
        // The warning is the path, ": skipped: " and the reason, with no line number since no line
        // was read.
        EXPECT_EQ(f.warnings[0], path + ": skipped: " + why);
        EXPECT_FALSE(f.options.port);
    }
}

// combineSettings takes the command line's options, the parsed file and whether this is the demo;
// the command line wins one kind of setting at a time, not wholesale.
TEST(StationConfig, TheCommandLineOverridesEachKindOnItsOwn) {
    const ConfigFile file =
        parseConfigText("port=COM3\nlocator=JO22\ntarget=sun\nlog=/tmp/file.csv\n", "f");
    const ConfigFile rotator = parseConfigText("rotctld=4533\nport=COM3\n", "f");
    // Each command line here must parse without error, so a failure below points at the combining
    // and not the parsing.
    const auto line = [](std::vector<std::string> args) {
        const auto r = parseCommandLine(args);
        EXPECT_EQ(r.error, "");
        return r.options;
    };

    // With an empty command line every setting comes from the file.
    StartSettings s = combineSettings(line({}), file, false);
    EXPECT_EQ(s.options.port.value_or(""), "COM3");
    EXPECT_EQ(s.options.locator.value_or(""), "JO22");
    EXPECT_EQ(s.options.target, Body::sun);
    EXPECT_EQ(s.options.log.value_or(""), "/tmp/file.csv");

    // Overriding port and log leaves the file's locator in place.
    s = combineSettings(line({"--port", "ttyUSB0", "--log", "/tmp/x"}), file, false);
    EXPECT_EQ(s.options.port.value_or(""), "ttyUSB0");
    EXPECT_EQ(s.options.log.value_or(""), "/tmp/x");
    EXPECT_EQ(s.options.locator.value_or(""), "JO22");

    // A place on the command line keeps the file's body; a body keeps the file's place.
    s = combineSettings(line({"--station", "1,2"}), file, false);
    EXPECT_DOUBLE_EQ(s.options.station->latitude, 1);
    // The command line's station drops the file's locator, since both are places.
    EXPECT_FALSE(s.options.locator);
    EXPECT_EQ(s.options.target, Body::sun);
    s = combineSettings(line({"--target", "cas-a"}), file, false);
    EXPECT_EQ(s.options.target, Body::casA);
    EXPECT_EQ(s.options.locator.value_or(""), "JO22");

    // A place and a rotator port exclude each other whichever way they are given.
    s = combineSettings(line({"--rotctld", "5000"}), file, false);
    EXPECT_FALSE(s.options.station);
    EXPECT_FALSE(s.options.target);
    EXPECT_EQ(s.options.rotctld->port, 5000);
    // rotctldFromFile tells whether the rotator address came from the file; here it came from the
    // command line.
    EXPECT_FALSE(s.rotctldFromFile);
    s = combineSettings(line({"--locator", "IO91"}), rotator, false);
    EXPECT_FALSE(s.options.rotctld);
    EXPECT_EQ(s.options.locator.value_or(""), "IO91");
    s = combineSettings(line({}), rotator, false);
    // With nothing on the command line the file's rotctld stands and is marked as the file's.
    EXPECT_TRUE(s.rotctldFromFile);

    // A body without a place stops the start only when the command line gives it.
    EXPECT_TRUE(combineSettings(line({"--target", "sun"}), ConfigFile{}, false)
                    .error.starts_with("--target needs the place it is seen from: give --station "
                                       "or --locator"));
    // The rotator-only file gives no place, so the command line's target still fails; the file
    // with a locator lets it through.
    EXPECT_NE(combineSettings(line({"--target", "sun"}), rotator, false).error, "");
    EXPECT_EQ(combineSettings(line({"--target", "sun"}), file, false).error, "");

    // The demo takes only the place and the body.
    s = combineSettings(line({}), file, true);
    // The file's port and log are dropped in the demo while its body stays; its rotator address is
    // dropped too.
    EXPECT_FALSE(s.options.port);
    EXPECT_FALSE(s.options.log);
    EXPECT_EQ(s.options.target, Body::sun);
    EXPECT_FALSE(combineSettings(line({}), rotator, true).options.rotctld);

    // No file and no option: nothing set, so the described behaviour stands.
    s = combineSettings(line({}), ConfigFile{}, false);
    EXPECT_FALSE(s.options.port || s.options.station || s.options.rotctld || s.options.target ||
                 s.options.log);
}

// updateConfigText rewrites the known settings to match the options and keeps each line it does
// not recognise, in place and with its CRLF ending. The file's station, rotctld and log lines go
// because the options hold a locator, no rotator and no log; the new values are appended in port,
// locator, target order, and with both a station and a locator set only the locator is written.
// Body::tauA is spelled tau-a in the file.
TEST(StationConfig, WritingKeepsCommentsAndUnknownLinesAndReadsBackTheSame) {
    const std::string before =
        "# beam unit in the shack\r\n"
        "station=52,5  # old place\r\n"
        "colour=green\r\n"
        "rotctld=4533\r\n"
        "bogus line\r\n"
        "log=/tmp/a.csv";
    CommandLineOptions settings;
    settings.port = "ttyUSB1";
    settings.station = Station{52.0625, 5.125, 0};
    settings.locator = "JO22nb";
    settings.target = Body::tauA;
    const std::string after = updateConfigText(before, settings);
    EXPECT_EQ(after,
              "# beam unit in the shack\r\n"
              "colour=green\r\n"
              "bogus line\r\n"
              "port=ttyUSB1\r\n"
              "locator=JO22nb\r\n"
              "target=tau-a\r\n");
    // Unknown and bad lines are warned about again, but nothing written is.
    const ConfigFile back = parseConfigText(after, "f");
    // The two warnings are for colour=green, an unknown name, and "bogus line", which has no '=';
    // the three written settings read back equal.
    EXPECT_EQ(back.warnings.size(), 2u);
    EXPECT_EQ(back.options.port, settings.port);
    EXPECT_EQ(back.options.locator, settings.locator);
    EXPECT_EQ(back.options.target, settings.target);

    CommandLineOptions place;
    place.station = Station{-33.925, 18.425, 12.5};
    // rotctld is reset so the written file can hold only the station.
    place.rotctld.reset();
    // A negative latitude, a fractional longitude and a height must survive the write and read
    // back within double precision.
    const ConfigFile station = parseConfigText(updateConfigText("", place), "f");
    ASSERT_TRUE(station.options.station);
    EXPECT_DOUBLE_EQ(station.options.station->latitude, -33.925);
    EXPECT_DOUBLE_EQ(station.options.station->longitude, 18.425);
    EXPECT_DOUBLE_EQ(station.options.station->height, 12.5);

    CommandLineOptions rotator;
    rotator.rotctld = RotctldAddress{"::1", 4533};
    // Choosing a rotator removes the file's place line, and the IPv6 host is written back in
    // brackets so it parses again.
    EXPECT_EQ(updateConfigText("station=1,2\n", rotator), "rotctld=[::1]:4533\n");
}

// saveConfigFile creates missing parent folders, writes through a symbolic link into the file it
// points at, and throws std::system_error for a FIFO, a directory or an oversized file.
TEST(StationConfig, SavingMakesTheFolderAndFollowsALinkToARegularFileOnly) {
    TempDir dir;
    CommandLineOptions settings;
    settings.port = "COM2";
    const std::string path = dir.file("new/beamlink/beamlink.conf");
    saveConfigFile(path, settings);
    EXPECT_EQ(readText(path), "port=COM2\n");

    const std::string real = dir.file("real.conf");
    writeText(real, "# kept\n");
    const std::string link = dir.file("link.conf");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    saveConfigFile(link, settings);
    // The link's target keeps its comment and gains the port, so the save merged into the real
    // file rather than replacing the link.
    EXPECT_EQ(readText(real), "# kept\nport=COM2\n");

    const std::string fifo = dir.file("fifo.conf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(saveConfigFile(fifo, settings), std::system_error);
    EXPECT_THROW(saveConfigFile(dir.path().string(), settings), std::system_error);
    const std::string big = dir.file("big.conf");
    // One byte over kMaxConfigSize is enough to refuse, and the file must come back with its size
    // unchanged.
    writeText(big, std::string(kMaxConfigSize + 1, '#'));
    EXPECT_THROW(saveConfigFile(big, settings), std::system_error);
    EXPECT_EQ(readText(big).size(), kMaxConfigSize + 1);
}

// A byte-order mark is skipped (and kept by a save); UTF-16 or other text that is not UTF-8 is
// refused as a whole with a warning that says so, never read as garbled settings.
TEST(StationConfig, TextEncodings) {
    // After the mark EF BB BF the first line parses as port=ttyUSB0 with no warning.
    const ConfigFile marked = parseConfigText("\xEF\xBB\xBFport=ttyUSB0\r\nlocator=JO22\r\n", "f");
    EXPECT_TRUE(marked.warnings.empty()) << marked.warnings.front();
    EXPECT_EQ(marked.options.port.value_or(""), "ttyUSB0");
    struct Refused {
        std::string text;
        const char* warning;
    };
    // The first two texts start with the UTF-16 little- and big-endian marks; the third has no
    // mark, but a NUL byte inside it is taken as UTF-16 too. Byte numbers count from 1: in
    // "port=caf\xE9" the Latin-1 byte is the ninth, \xC3 at byte 7 starts a two-byte sequence cut
    // off by the newline, and ED A0 80 at byte 5 would encode a surrogate, which UTF-8 forbids.
    const Refused refused[] = {
        {std::string("\xFF\xFEp\0o\0r\0t\0=\0X\0\n\0", 16), "f: skipped: UTF-16 text"},
        {std::string("\xFE\xFF\0p\0o\0r\0t", 10), "f: skipped: UTF-16 text"},
        {std::string("port=a\0b\n", 9), "f: skipped: UTF-16 text"},
        {"port=caf\xE9\n", "f: skipped: not UTF-8 text (byte 9)"},
        {"log=/x\xC3\n", "f: skipped: not UTF-8 text (byte 7)"},
        {"log=\xED\xA0\x80\n", "f: skipped: not UTF-8 text (byte 5)"},  // a surrogate
    };
    for (const Refused& r : refused) {
        const ConfigFile f = parseConfigText(r.text, "f");
        ASSERT_EQ(f.warnings.size(), 1u);
        EXPECT_TRUE(f.warnings[0].starts_with(r.warning)) << f.warnings[0];
        // The warning must not carry the NUL bytes of the refused text.
        EXPECT_EQ(f.warnings[0].find('\0'), std::string::npos);
        EXPECT_FALSE(f.options.port);
    }
    // A correctly encoded two-byte é in a path is accepted.
    EXPECT_TRUE(parseConfigText("log=/home/jos\xC3\xA9/x.csv\n", "f").warnings.empty());

    // A mark at the start of a later line is part of that line, also after a save has removed
    // the lines before it: the line stays unknown and sets no port.
    const std::string stray = "rotctld=[::\n\xEF\xBB\xBFport=A\n";
    const ConfigFile before = parseConfigText(stray, "f");
    ASSERT_FALSE(before.options.port);
    // updateConfigText is given the options parsed from the same text; its result must still leave
    // the marked line unknown and give one warning for it.
    const ConfigFile after = parseConfigText(updateConfigText(stray, before.options), "f");
    EXPECT_FALSE(after.options.port);
    EXPECT_EQ(after.warnings.size(), 1u);
}

// The per-name merge of a save: what the dialog showed, what it says, what the file said when
// it opened, and the file now. Names are any names: keys this program does not know yet merge
// the same way.
TEST(StationConfig, ASaveChangesOnlyTheEditedNames) {
    struct Case {
        const char* what;
        ConfigValues base, shown, chosen;
        const char* disk;
        const char* merged;  // nullptr: a conflict stops it
    };
    // In the second-to-last case, removing the rotctld line would make the marked port line the
    // first, where its mark would be taken as the file's; a file mark is prepended so the line's
    // own mark stays part of it. In the last case a line end is added before the new key.
    const Case cases[] = {
        {"a hand edit of another line stays",
         {{"port", "A"}},
         {{"port", "A"}},
         {{"port", "B"}},
         "port=A\nlog=/x.csv # mine\n",
         "port=B\nlog=/x.csv # mine\n"},
        {"a value only the command line gave is not written",
         {},
         {{"log", "/cli.csv"}},
         {{"log", "/cli.csv"}},
         "# none\n",
         "# none\n"},
        {"an edited value goes in, an untouched one stays out",
         {},
         {{"port", "COM1"}, {"log", "/cli.csv"}},
         {{"port", "ttyUSB0"}, {"log", "/cli.csv"}},
         "",
         "port=ttyUSB0\n"},
        {"changed on disk and in the dialog",
         {{"port", "A"}},
         {{"port", "A"}},
         {{"port", "B"}},
         "port=C\n",
         nullptr},
        {"taken out on disk, changed in the dialog",
         {{"port", "A"}},
         {{"port", "A"}},
         {{"port", "B"}},
         "",
         nullptr},
        {"changed on disk to the same choice",
         {{"port", "A"}},
         {{"port", "A"}},
         {{"port", "B"}},
         "port=B\n",
         "port=B\n"},
        {"a cleared field takes its line out",
         {{"log", "/x"}},
         {{"log", "/x"}},
         {},
         "a=1\nlog=/x\nb=2\n",
         "a=1\nb=2\n"},
        {"keys of other issues merge the same way",
         {{"azel", "/a.dat"}},
         {{"azel", "/a.dat"}, {"move-rate", "2"}},
         {{"azel", "/b.dat"}, {"move-rate", "2"}},
         "move-rate=3\nazel=/a.dat\n",
         "move-rate=3\nazel=/b.dat\n"},
        {"a place replaces the other place and the rotator port",
         {},
         {},
         {{"locator", "JO22"}},
         "station=1,2\nrotctld=4533\nx=1\n",
         "x=1\nlocator=JO22\n"},
        {"line ends and the byte-order mark stay",
         {{"port", "A"}},
         {{"port", "A"}},
         {{"port", "B"}},
         "\xEF\xBB\xBFport=A\r\n# c\r\n",
         "\xEF\xBB\xBFport=B\r\n# c\r\n"},
        {"a line's own mark stays a line's when the lines before it go",
         {},
         {},
         {{"locator", "JO22"}},
         "rotctld=4533\n\xEF\xBB\xBFport=A\n",
         "\xEF\xBB\xBF\xEF\xBB\xBFport=A\nlocator=JO22\n"},
        {"a new key after a last line without its end",
         {},
         {},
         {{"port", "B"}},
         "# c",
         "# c\nport=B\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // ConfigEdit is built in base, shown, chosen order.
        const ConfigEdit edit{c.base, c.shown, c.chosen};
        const ConfigMerge m = mergeConfigText(c.disk, edit, false);
        if (c.merged != nullptr) {
            EXPECT_TRUE(m.conflicts.empty());
            EXPECT_EQ(m.text, c.merged);
        } else {
            // Both conflict cases concern port, with B chosen.
            ASSERT_EQ(m.conflicts.size(), 1u);
            EXPECT_EQ(m.conflicts[0].name, "port");
            EXPECT_EQ(m.conflicts[0].chosen, std::optional<std::string>("B"));
            // onDisk is C where the disk still has a port line and empty where the line was taken
            // out, told apart by whether the disk text is empty.
            EXPECT_EQ(m.conflicts[0].onDisk,
                      *c.disk ? std::optional<std::string>("C") : std::nullopt);
            // The operator's choice, when made, wins.
            EXPECT_EQ(mergeConfigText(c.disk, edit, true).text, "port=B\n");
        }
    }
}

// Two programs saving at once, each its own edit: both edits are in the file, none torn.
TEST(StationConfig, TwoSavesAtOnceLoseNothing) {
    TempDir dir;
    const std::string path = dir.file("beamlink.conf");
    for (int round = 0; round < 20; ++round) {
        writeText(path, "# station\n");
        const auto save = [&](const char* name, const char* value) {
            EXPECT_TRUE(
                saveConfigEdit(path, {{}, {}, {{name, value}}}, false, std::chrono::seconds(10))
                    .empty());
        };
        std::thread one([&] { save("port", "ttyUSB0"); });
        std::thread two([&] { save("log", "/x.csv"); });
        one.join();
        two.join();
        const std::string text = readText(path);
        EXPECT_TRUE(text == "# station\nport=ttyUSB0\nlog=/x.csv\n" ||
                    text == "# station\nlog=/x.csv\nport=ttyUSB0\n")
            << text;
    }
}

// The file as it is on disk decides: a save never writes over text that is not UTF-8.
TEST(StationConfig, ASaveLeavesAFileThatIsNotUtf8AsItIs) {
    TempDir dir;
    const std::string path = dir.file("beamlink.conf");
    const std::string latin1 = "port=caf\xE9\n";
    writeText(path, latin1);
    // Even with the choice forced, a file that is not UTF-8 makes the save throw, and its bytes
    // stay as they were.
    EXPECT_THROW(saveConfigEdit(path, {{}, {}, {{"log", "/x"}}}, true, std::chrono::seconds(1)),
                 std::runtime_error);
    EXPECT_EQ(readText(path), latin1);
}

}  // namespace
}  // namespace beamlink
