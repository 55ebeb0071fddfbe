// The command-line host's option parsing, without a process around it: how `read` and `write`
// arguments parse (values after a space or "=", "-jN", "--"), and what areas and canvases are
// taken.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "host/commands/options.h"
#include "interface/host_records.h"

namespace {

using Args = std::vector<std::string>;

struct Parsed {
    bool ok;
    std::string error;
    tbhost::ConvertOptions options;
};

Parsed Parse(const Args& args, bool write) {
    Parsed p;
    p.ok = tbhost::ParseConvertOptions(args, write, &p.options, &p.error);
    return p;
}

TEST(HostOptions, ValuesComeAfterASpaceOrAnEqualsSign) {
    struct Case {
        Args args;
        unsigned jobs;
        const char* outDir;
        Args paths;
    } cases[] = {
        {{"-j", "4", "a.png", "--out-dir", "o"}, 4, "o", {"a.png"}},
        {{"-j4", "a.png", "--out-dir=o"}, 4, "o", {"a.png"}},
        {{"--jobs=12", "--out-dir=o=p", "a.png", "b.png"}, 12, "o=p", {"a.png", "b.png"}},
        // After "--" every argument is a file, also one like an option.
        {{"--out-dir", "o", "--", "-j4", "--quiet", "-"}, 0, "o", {"-j4", "--quiet", "-"}},
        {{"-", "-"}, 0, "", {"-", "-"}},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.args, true);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.options.jobs, c.jobs);
        EXPECT_EQ(p.options.outDir, c.outDir);
        EXPECT_EQ(p.options.paths, c.paths);
        EXPECT_FALSE(p.options.quiet);
    }
    for (const Args& args : {Args{"a.png", "b.tif", "--area", "1,2,30,40", "--lzw", "-q"},
                             Args{"--area=1,2,30,40", "a.png", "--lzw", "b.tif", "--quiet"}}) {
        const Parsed p = Parse(args, true);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_TRUE(p.options.haveArea && p.options.lzw && p.options.quiet);
        EXPECT_EQ(p.options.area[0], 1);
        EXPECT_EQ(p.options.area[3], 40);
        EXPECT_EQ(p.options.paths, (Args{"a.png", "b.tif"}));
    }
    const Parsed read =
        Parse({"--canvas=640,480", "--png-level=9", "--format=png", "a.tif", "-"}, false);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.options.canvas[0], 640);
    EXPECT_EQ(read.options.canvas[1], 480);
    EXPECT_EQ(read.options.pngLevel, 9);
    EXPECT_EQ(read.options.format, "png");
    // read takes --background too: the colour alpha is composited over.
    const Parsed over = Parse({"a.tif", "b.png", "--background=#102030"}, false);
    ASSERT_TRUE(over.ok) << over.error;
    EXPECT_TRUE(over.options.load.haveBackground);
    EXPECT_EQ(over.options.load.background[0], 0x10);
    EXPECT_EQ(over.options.load.background[1], 0x20);
    EXPECT_EQ(over.options.load.background[2], 0x30);
    const Parsed plain = Parse({"a.tif", "b.png"}, false);
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_FALSE(plain.options.autoOrient);
    EXPECT_TRUE(Parse({"a.tif", "--auto-orient", "b.png"}, false).options.autoOrient);
    EXPECT_FALSE(plain.options.load.haveBackground);
    EXPECT_EQ(plain.options.load.background[1], 255); // white
}

TEST(HostOptions, BadArgumentsAreRefusedWithTheirReason) {
    struct Case {
        Args args;
        bool write;
        const char* error;
    } cases[] = {
        {{"--quiet=yes", "a", "b"}, true, "--quiet takes no value"},
        {{"--lzw=1", "a", "b"}, true, "--lzw takes no value"},
        {{"-j0", "a", "--out-dir", "o"}, true, "-j takes a thread count from 1 to 1024"},
        {{"-j1025", "a", "--out-dir", "o"}, true, "-j takes a thread count from 1 to 1024"},
        {{"-jx", "a", "--out-dir", "o"}, true, "-j takes a thread count from 1 to 1024"},
        {{"a", "--out-dir", "o", "-j"}, true, "-j takes a thread count from 1 to 1024"},
        {{"--out-dir=", "a"}, true, "--out-dir takes a folder"},
        {{"--area=1,2,3", "a", "b"}, true, "--area takes X0,Y0,X1,Y1 (0..65535)"},
        {{"--area", "1,2,3,65536", "a", "b"}, true, "--area takes X0,Y0,X1,Y1 (0..65535)"},
        {{"--canvas=0,5", "a", "b"}, false, "--canvas takes W,H (1..65535)"},
        {{"--png-level=10", "a", "b"}, false, "--png-level takes a zlib level from 0 to 9"},
        {{"--format=gif", "a", "-"}, false, "--format takes png or bmp"},
        {{"--lzw", "a", "b"}, false, "unknown option '--lzw'"},
        {{"--canvas", "5,5", "a", "b"}, true, "unknown option '--canvas'"},
        {{"--auto-orient", "a", "b"}, true, "unknown option '--auto-orient'"},
        {{"--auto-orient=yes", "a", "b"}, false, "--auto-orient takes no value"},
        {{"--bogus=1", "a", "b"}, true, "unknown option '--bogus=1'"},
        {{"-j", "2", "a", "b"}, true, "-j needs --out-dir"},
        {{"--format", "png", "a", "b.png"}, false, "--format needs --out-dir or - as the output"},
        {{"--g4", "--deflate", "a", "b"},
         true,
         "one compression at a time: --lzw, --g4, --packbits or --deflate"},
        {{"--packbits", "a", "b", "--lzw"},
         true,
         "one compression at a time: --lzw, --g4, --packbits or --deflate"},
        {{"--level", "4", "a", "b"}, true, "--level goes with --deflate"},
        {{"--packbits", "--level=4", "a", "b"}, true, "--level goes with --deflate"},
        {{"--deflate", "--level=13", "a", "b"},
         true,
         "--level takes a Deflate level from 1 (fastest) to 12 (smallest)"},
        {{"--deflate", "--level=0", "a", "b"},
         true,
         "--level takes a Deflate level from 1 (fastest) to 12 (smallest)"},
        {{"--deflate", "a", "b", "--level"},
         true,
         "--level takes a Deflate level from 1 (fastest) to 12 (smallest)"},
        {{"--g4=yes", "a", "b"}, true, "--g4 takes no value"},
        {{"--deflate", "a", "b"}, false, "unknown option '--deflate'"},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.args, c.write);
        EXPECT_FALSE(p.ok) << c.error;
        EXPECT_EQ(p.error, c.error);
    }
}

TEST(HostOptions, EachCompressionOptionNamesItsTiffCompressionAndLevel) {
    struct Case {
        Args args;
        uint16_t compression, level;
        bool lzw;
    } cases[] = {
        {{"a", "b"}, 0, 0, false},
        {{"a", "b", "--lzw"}, 0, 0, true},
        {{"--g4", "a", "b"}, TB_COMPRESSION_CCITT_T6, 0, false},
        {{"a", "--packbits", "b"}, TB_COMPRESSION_PACKBITS, 0, false},
        {{"a", "b", "--deflate"}, TB_COMPRESSION_DEFLATE, 0, false},
        {{"--level", "1", "--deflate", "a", "b"}, TB_COMPRESSION_DEFLATE, 1, false},
        {{"--deflate", "--level=12", "a", "b"}, TB_COMPRESSION_DEFLATE, 12, false},
        // The same option twice is no contradiction.
        {{"--g4", "a", "b", "--g4"}, TB_COMPRESSION_CCITT_T6, 0, false},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.args, true);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.options.compression, c.compression) << c.args[0];
        EXPECT_EQ(p.options.level, c.level) << c.args[0];
        EXPECT_EQ(p.options.lzw, c.lzw) << c.args[0];
        EXPECT_EQ(p.options.paths, (Args{"a", "b"}));
    }
}

TEST(HostOptions, AreasAndCanvasesTakeOnlyWhatTheySay) {
    struct Case {
        const char* text;
        bool area, canvas;
    } cases[] = {
        {"0,0,65535,65535", true, false}, {"1,2,3,4", true, false},   {"1,2", false, true},
        {"65535,1", false, true},         {"0,1", false, false},      {"1,2,3", false, false},
        {"1,2,3,4,5", false, false},      {" 1,2,3,4", false, false}, {"1,2,3,4 ", false, false},
        {"1,,3,4", false, false},         {"+1,2", false, false},     {"-1,2", false, false},
        {"000001,2", false, false},       {"", false, false},         {"65536,1", false, false},
    };
    for (const Case& c : cases) {
        uint16_t corners[4], size[2];
        EXPECT_EQ(tbhost::ParseArea(c.text, corners), c.area) << c.text;
        EXPECT_EQ(tbhost::ParseCanvas(c.text, size), c.canvas) << c.text;
    }
    uint16_t corners[4];
    ASSERT_TRUE(tbhost::ParseArea("7,65535,0,12", corners));
    EXPECT_EQ(corners[0], 7);
    EXPECT_EQ(corners[1], 65535);
    EXPECT_EQ(corners[2], 0);
    EXPECT_EQ(corners[3], 12);
}

} // namespace
