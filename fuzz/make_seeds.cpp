// make_seeds OUT_DIR DATA_DIR: writes a starting corpus for every fuzz target
// into OUT_DIR/<target>/, made from the test fixtures: the bundled recording,
// the hand-built ASTERIX blocks and public GDL 90 example, MAVLink frames from
// the npm peer, the NMEA sentences and DFS line of the tests, the generated KBF
// containers in DATA_DIR, and bootloader packets from the simulated bootloader.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "asterix_block.h"
#include "gdl90_reference.h"
#include "sim_bootloader.h"

namespace {

using tBytes = std::vector<uint8_t>;
// Set once by main before the first seed is written; both put overloads build their paths from it.
std::string s_sOut;

// Writes one seed as OUT_DIR/target/name. mkdir runs on each call and its result is ignored,
// because from a target's second seed on the folder is already there. It makes a single level, so
// main has to create OUT_DIR first. Binary mode keeps NUL, CR and LF bytes as given, and a seed of
// the same name is replaced.
void put(const std::string& target, const std::string& name, const tBytes& bytes) {
  const std::string dir = s_sOut + "/" + target;
  mkdir(dir.c_str(), 0755);
  std::ofstream(dir + "/" + name, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// Text seeds are written without a terminating NUL. A literal passed here ends at its first NUL,
// so a seed that needs one inside is put together from bytes with cat instead.
void put(const std::string& target, const std::string& name, const std::string& text) {
  put(target, name, tBytes(text.begin(), text.end()));
}

// Reads the whole file unchanged. A file that cannot be opened gives an empty vector, not an
// error.
tBytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return tBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes two digits a byte, so "fe0c" gives FE 0C. A single digit left at the end is dropped, and a
// pair that does not start with a hex digit makes std::stoul throw.
tBytes fromHex(const std::string& hex) {
  tBytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
  return out;
}

tBytes cat(std::initializer_list<tBytes> parts) {
  tBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A response payload begins with four bytes ahead of its data, here all zero. The receiver-replies
// target relies on the same split: its response data is four bytes shorter than the payload.
tBytes reply(uint8_t cmd, const tBytes& data) {
  tBytes payload{0, 0, 0, 0};
  payload.insert(payload.end(), data.begin(), data.end());
  return nTest::tSimBootloader::frame(1, cmd, payload, false, false);
}

// Map-engine seeds written from the formats: zlib streams of stored blocks
// (RFC 1950/1951), PNG chunks with their CRC-32, JPEG through libjpeg-turbo's
// encoder, and the basemap layout of tangram/src/basemap.cpp.
uint32_t crc32(const tBytes& b, size_t from = 0) {
  // The register starts as all ones and is inverted at the end, as PNG's CRC-32 demands; without
  // either step the chunks would fail a decoder's check.
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = from; i < b.size(); ++i) {
    c ^= b[i];
    // Bits go lowest first, hence the reflected polynomial. 0u - (c & 1) is all ones when the low
    // bit is set and zero otherwise, so the polynomial is applied only for a set bit.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// High byte first, as PNG lengths, sizes and CRCs and the zlib checksum need it: 0x01020304 gives
// 01 02 03 04. The basemap's integers use u32le, the reverse.
tBytes u32be(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
tBytes u32le(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

tBytes zlibStored(const tBytes& raw) {
  // 0x78 means deflate with a 32 KiB window. The second byte makes the pair, read as 0x7801, a
  // multiple of 31, which zlib readers check.
  tBytes out{0x78, 0x01};
  size_t at = 0;
  // The body runs at least once, so empty input still gets the final block a deflate stream must
  // end with.
  do {
    // A stored block has a 16-bit length, so longer input is split: 70000 bytes become blocks of
    // 65535 and 4465.
    const size_t n = std::min<size_t>(raw.size() - at, 65535);
    // Bit 0 marks the last block, and the zero type bits above it mean stored. The rest of the
    // byte is padding up to the length field.
    out.push_back(at + n == raw.size() ? 1 : 0);
    // The length, then its complement, both low byte first: 5 gives 05 00 FA FF.
    out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
    out.insert(out.end(), raw.begin() + at, raw.begin() + at + n);
    at += n;
  } while (at < raw.size());
  uint32_t a = 1, b = 0;
  // Adler-32: a sums the bytes and b sums the values of a, so a must be updated first. b becomes
  // the high half, and empty input gives 00 00 00 01.
  for (uint8_t c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  return cat({out, u32be(b << 16 | a)});
}

// kind must have four characters. The length counts the data alone, while the CRC covers kind and
// data; an empty IEND therefore has length 0 but still a real CRC.
tBytes pngChunk(const char* kind, const tBytes& data) {
  tBytes body(kind, kind + 4);
  body.insert(body.end(), data.begin(), data.end());
  return cat({u32be(uint32_t(data.size())), body, u32be(crc32(body))});
}

// A w x h PNG of the colour type and depth, rows of a gradient.
tBytes png(uint32_t w, uint32_t h, uint8_t colorType, uint8_t depth) {
  // Samples per pixel: RGB 3, RGBA 4, grey with alpha 2, and 1 for grey or a palette index.
  const int channels = colorType == 2 ? 3 : colorType == 6 ? 4 : colorType == 4 ? 2 : 1;
  // Rows are padded to whole bytes: 13 pixels of 4 bits are 52 bits, so 7 bytes.
  const size_t rowBytes = (size_t(w) * channels * depth + 7) / 8;
  tBytes raw;
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(uint8_t(y % 5));  // each filter type once
    // The bytes are not filtered to match the row's filter type. Filters work modulo 256, so any
    // bytes decode, just not to this gradient.
    for (size_t i = 0; i < rowBytes; ++i) raw.push_back(uint8_t(i * 7 + y * 13));
  }
  tBytes ihdr = cat({u32be(w), u32be(h), {depth, colorType, 0, 0, 0}});
  tBytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out = cat({out, pngChunk("IHDR", ihdr)});
  // The palette has to come before IDAT. Its 12 bytes are four colours, enough for each 2-bit
  // index from 0 to 3.
  if (colorType == 3) out = cat({out, pngChunk("PLTE", tBytes{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255})});
  return cat({out, pngChunk("IDAT", zlibStored(raw)), pngChunk("IEND", {})});
}

tBytes jpeg(int w, int h, int subsampling, int flags, int pixelFormat) {
  std::vector<uint8_t> pixels(size_t(w) * h * tjPixelSize[pixelFormat]);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 31 / 7);
  tjhandle tj = tjInitCompress();
  // A null pointer and zero size let the library allocate the output, so it has to be released
  // with tjFree, after the copy into bytes. If compression fails, the result is empty.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tBytes bytes;
  if (tj && tjCompress2(tj, pixels.data(), w, 0, h, pixelFormat, &out, &size, subsampling, 80, flags) == 0) {
    bytes.assign(out, out + size);
  }
  tjFree(out);
  if (tj) tjDestroy(tj);
  return bytes;
}

// Two sections: one triangle of land with its coast run, one border segment.
tBytes basemap() {
  // Low byte first in two's complement: -900 is 0xFC7C and gives 7C FC.
  auto i16 = [](int v) { return tBytes{uint8_t(v), uint8_t(v >> 8)}; };
  const tBytes body = cat({u32le(2), u32le(1),   u32le(3),   i16(1000), i16(30000), i16(500), i16(800), i16(-900),
                           i16(400), u32le(1),   u32le(3),   u32le(3),  u32le(0),   u32le(1), u32le(1), u32le(2),
                           u32le(2), i16(20000), i16(20000), i16(100),  i16(100),   u32le(1), u32le(2), u32le(0)});
  // The eight header bytes stay outside the zlib stream; only the body is wrapped.
  return cat({{'N', 'V', 'W', 'B', 1, 0, 0, 0}, zlibStored(body)});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  s_sOut = argv[1];
  const std::string data = argv[2];
  mkdir(s_sOut.c_str(), 0755);

  using nTest::be;
  nTest::tAsterixBlock r21(21, 5);
  r21.item(1, {0, 129})
      .item(2, {0x09, 0x0C})
      .item(7, cat({be(0x08A00000, 4), be(0x02000000, 4)}))
      .item(11, be(0x4B1A2C, 3))
      .item(16, be(1600, 2))
      .item(17, {0x45, 0x2B, 0x00})
      .item(18, {0x12})
      .item(19, be(0x0FC0, 2))
      .item(21, be(1400, 2))
      .item(23, {0x40})
      .item(24, be(-80 & 0x7FFF, 2))
      .item(26, {0x08, 0x00, 0x40, 0x00})
      .item(29, nTest::asterixIdent("AB12"))
      .item(30, {5});
  nTest::tAsterixBlock r26(21, 4);
  r26.item(1, {0, 129}).item(2, {0x10, 0x00}).item(5, be(0xABCDEF, 3));
  nTest::tAsterixBlock s23(23, 2);
  // ASTERIX counts time of day in 1/128 s: noon is 43200 * 128 = 5529600, which fits the three
  // bytes.
  s23.item(1, {0, 129}).item(2, {1}).item(4, be(43200 * 128, 3)).item(5, {0x18});
  const tBytes asterix = cat({r21.bytes(), r26.bytes(), s23.bytes()});
  const tBytes gdl90 =
      nTest::gdl90Wire({0x14, 0x00, 0xAB, 0x45, 0x49, 0x1F, 0xEF, 0x15, 0xA8, 0x89, 0x78, 0x0F, 0x09, 0xA9,
                        0x07, 0xB0, 0x01, 0x20, 0x01, 0x4E, 0x38, 0x32, 0x35, 0x56, 0x20, 0x20, 0x20, 0x00});
  const tBytes heartbeat = nTest::gdl90Wire({0x00, 0x81, 0x00, 0x2A, 0x4B, 0x00, 0x00});
  // node-mavlink frames of the tests: SYSTEM_TIME, ADSB_VEHICLE, HEARTBEAT.
  const tBytes mavlink =
      cat({fromHex("fe0c0001c80240222018240a060039300000d422"),
           fromHex("fe260301c8f62c1a4b004c52401c44f41705a0a6040028231814fc013f00141e005357523132330000000102d404"),
           fromHex("fe090901c800000000000000000000d3af")});
  // Fields count by position, so empty ones are kept. Each is followed by a comma, the last too,
  // and there is no line end; the mixed framer seed adds CR LF itself.
  std::string dfs;
  for (const char* f : {"01",         "S",      "00001234", "UOI-ABC",  "G",       "0130524500E",
                        "523112345N", "123.45", "",         "",         "",        "",
                        "",           "5",      "0042",     "NRV12345", "SECOND",  "I",
                        "A",          "B",      "C",        "D",        "",        "",
                        "",           "",       "",         "",         "",        "",
                        "",           "",       "",         "",         "1013.25", "21.5",
                        "42",         "",       ""})
    dfs += std::string(f) + ",";
  const std::string nmea =
      "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\n"
      "$GNRMC,123519.50,A,4807.038,S,01131.000,W,022.4,084.4,230394,003.1,W,A,V*51\n"
      "$PUBX,00,081350.00,4717.113210,N,00833.915187,E,546.589,G3,2.1,2.0,0.007,77.52,0.007,,0.92,1.19,0.77,9,0,0*5E\n";
  // The recording's first few kilobytes: every kind of line it holds, short enough to run fast.
  tBytes sample = readFile(std::string(NORVIK_SOURCE_DIR) + "/samples/sample.vxl");
  // The cut is by bytes, so the last line may be incomplete.
  if (sample.size() > 6000) sample.resize(6000);

  put("fuzz_framer", "sample", cat({{0, 0}, sample}));
  put("fuzz_framer", "sample-chunks-of-7", cat({{6, 1}, sample}));
  put("fuzz_framer", "binary", cat({{40, 3}, asterix, gdl90, mavlink, tBytes(dfs.begin(), dfs.end()), {'\r', '\n'}}));
  // The target hands its whole input to the record parser as one line, so each of these seeds is a
  // single record without a line end.
  put("fuzz_quel", "aircraft", "#A:4B1A2C,0,LOT123,7000,52.1,21.0,35000,90,450,-500,22,35,12,9A,32025,3,CAFE");
  put("fuzz_quel", "time", "#T:100,1A2B");
  put("fuzz_quel", "position", "#G:52.1234,21.0123,350.0,3,ABCD");
  put("fuzz_quel", "alarm", "#ALRM,1,2,3,4,5,6,7,8,9");
  put("fuzz_asterix", "blocks", asterix);
  put("fuzz_gdl90", "traffic", gdl90);
  put("fuzz_gdl90", "heartbeat", heartbeat);
  put("fuzz_mavlink", "frames", mavlink);
  put("fuzz_dfs", "line", dfs);
  put("fuzz_nmea", "sentences", nmea);
  for (const char* kbf : {"full", "remainders", "v1", "v2"}) put("fuzz_kbf", kbf, readFile(data + "/" + kbf + ".kbf"));
  for (const char* kbf : {"full", "remainders", "v1", "v2"})
    put("fuzz_kbf_check", kbf, readFile(data + "/" + kbf + ".kbf"));
  // 0xC0 is SLIP's frame byte, which may appear inside a packet only escaped, as DB DC.
  put("fuzz_slip", "replies",
      cat({nTest::tSimBootloader::frame(1, 0, tBytes(104, 0xC0)),
           nTest::tSimBootloader::frame(1, 49, {0, 0, 0, 0, 2, 0, 0, 0})}));
  put("fuzz_hw_params", "minor2",
      cat({be(0x01000000, 4), be(0x01000000, 4), be(0x02000000, 4), be(0x08000000, 4), be(0x05000000, 4),
           be(0xFEFFFFFF, 4), be(0x12345678, 4)}));
  // The target cuts at LF: the first line goes to the version parser, and every line, the first
  // included, to the settings parser.
  put("fuzz_receiver_replies", "version-and-help",
      "20103045 (v2.1.3-45)\nSETTINGS:\n  AT+GNSS=<0|1> [GNSS on]\n  AT+SQUAWK=[...] [Squawk code]\n");
  put("fuzz_receiver_replies", "hello", reply(0, tBytes(100, 7)));
  // Setup 6 picks container 6 % 3 = 0, "full", without a tunnel. The cancel comes 0x0606 = 1542 ms
  // after the start, and each further 6 leaves an answer plain.
  put("fuzz_updater", "plain", tBytes(64, 0x06));
  put("fuzz_updater", "tunnel-in-boot", cat({{0x30}, tBytes(64, 0x06)}));
  put("fuzz_updater", "faults", tBytes{0x71, 6, 0, 6, 1, 6, 2, 6, 3, 6, 0x13, 6, 0, 2, 6});
  // Read from the end: the setup byte, then when the user cancels (two bytes, high
  // first: milliseconds on the run's clock, 0: never), then one byte per answer.
  put("fuzz_updater", "no-cancel", cat({tBytes(64, 0x06), {0, 0, 0x06}}));
  // Cancels after 0x0140 = 320 ms. The first answer has choice 2, a second answer 520 ms late.
  put("fuzz_updater", "cancel-early", tBytes{6, 6, 6, 2, 6, 6, 2, 0x40, 0x01, 0x06});
  // Cancels after 0x3000 = 12288 ms, with late and plain answers taking turns until the bytes run
  // out.
  put("fuzz_updater", "late-answers-then-cancel", tBytes{6, 2, 6, 2, 6, 2, 6, 2, 6, 2, 0x00, 0x30, 0x06});
  put("fuzz_asterix_writer", "zeros", tBytes(160, 0));
  put("fuzz_gdl90_writer", "zeros", tBytes(160, 0));
  put("fuzz_dfs_writer", "zeros", tBytes(200, 0));
  // Two embedded models, texture corners, and the face that once threw.
  put("fuzz_obj", "disk", readFile(std::string(NORVIK_SOURCE_DIR) + "/assets/models/disk.obj"));
  put("fuzz_obj", "sphere", readFile(std::string(NORVIK_SOURCE_DIR) + "/assets/models/sphere.obj"));
  put("fuzz_obj", "texture-corners",
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvt 0.5 0.5\no outline\nf 1/1/1 2/1/1 3/1/1\no main\nf 3//1 2//1 1//1\n");
  // The second index is above 2147483647, the largest 32-bit int, and no vertex is defined.
  put("fuzz_obj", "beyond-int", "f 7//9166664141");
  const std::string settings =
      R"({"settings":{"device":{"0312345678":{"GNSS":"2"},"any":{"IDENT":"Z\u00fcrich","SQUAWK":"7000"}}},"version":1})";
  put("fuzz_settings_file", "utf-8", settings);
  tBytes utf16{0xFF, 0xFE}, utf32{0x00, 0x00, 0xFE, 0xFF};
  // Padding with zero bytes is a correct encoding only while the text is pure ASCII: 'Z' becomes
  // 5A 00 and 00 00 00 5A.
  for (char c : settings) utf16.insert(utf16.end(), {(uint8_t)c, 0}), utf32.insert(utf32.end(), {0, 0, 0, (uint8_t)c});
  put("fuzz_settings_file", "utf-16le", utf16);
  put("fuzz_settings_file", "utf-32be", utf32);
  const std::string assets = std::string(NORVIK_SOURCE_DIR) + "/assets";
  put("fuzz_scene", "shipped", readFile(assets + "/tangram/refill-zinc.yaml"));
  // The NUL ends the scene. The target splits the rest at its first '=', into the path
  // global.sdk_mapzen_api_key and the value k1.
  put("fuzz_scene", "key-update",
      cat({readFile(assets + "/tangram/refill-zinc.yaml"), {0}, tBytes{'g', 'l', 'o', 'b', 'a', 'l', '.', 's', 'd', 'k',
                                                                       '_', 'm', 'a', 'p', 'z', 'e', 'n', '_', 'a', 'p',
                                                                       'i', '_', 'k', 'e', 'y', '=', 'k', '1'}}));
  // Levels 30 and 23 exercise the target's check against MAX_TILE_ZOOM, and the last source takes
  // its URL through a YAML alias.
  put("fuzz_scene", "file-source",
      "camera: {position: [-3.7, 40.4], zoom: 7.5, tilt: 30}\n"
      "colors: {background: '#102030', land: '#aabbccdd'}\n"
      "sources:\n  - {name: local, url: 'tiles/{z}/{x}/{y}.png', min_zoom: 3, max_zoom: 30}\n"
      "  - {name: anchors, url: &u 'file:///t/{z}/{x}/{y}.jpg'}\n  - {name: alias, url: *u, min_zoom: 23}\n");
  put("fuzz_png", "icon", readFile(assets + "/bitmaps/gfx_offline_pause.png"));
  put("fuzz_png", "rgb8", png(16, 12, 2, 8));
  put("fuzz_png", "rgba16", png(9, 7, 6, 16));
  put("fuzz_png", "gray4", png(13, 5, 0, 4));
  put("fuzz_png", "palette2", png(17, 3, 3, 2));
  put("fuzz_png", "gray-alpha8", png(6, 6, 4, 8));
  // With 4:2:0 a coding unit is 16 x 16 pixels, so a width of 24 ends in a partly filled one.
  put("fuzz_jpeg", "baseline-420", jpeg(24, 16, TJSAMP_420, 0, TJPF_RGB));
  put("fuzz_jpeg", "progressive-444", jpeg(16, 16, TJSAMP_444, TJFLAG_PROGRESSIVE, TJPF_RGB));
  put("fuzz_jpeg", "gray", jpeg(8, 24, TJSAMP_GRAY, 0, TJPF_GRAY));
  put("fuzz_basemap", "tiny", basemap());
  put("fuzz_basemap", "world-110m", readFile(assets + "/tangram/world-basemap-110m.bin"));
  return 0;
}
