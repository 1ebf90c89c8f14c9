// Draws the program's icons as palette PNG files: gen_images <output folder>.
// Each picture is laid out on a 32 x 32 grid and scaled up to 256 x 256, so the
// files stay small, exact and reproducible; the PNG is written by hand so that
// the palette depth (8 bits, or 4 bits for the computer icon) is ours to choose.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{

// Pictures are drawn on a kGrid x kGrid board, and each cell becomes a kScale x kScale square: 32
// * 8 = 256 pixels a side.
constexpr int kGrid = 32;
constexpr int kScale = 8;
constexpr int kSize = kGrid * kScale;

struct Rgb {
    uint8_t r, g, b;
};

// Shared palette; index 0 is the transparent-looking background (white).
const std::vector<Rgb> kPalette = {
    {255, 255, 255}, // 0 background
    {20, 20, 24},    // 1 near black
    {90, 90, 98},    // 2 dark grey
    {150, 150, 158}, // 3 mid grey
    {205, 205, 212}, // 4 light grey
    {40, 90, 200},   // 5 blue
    {120, 170, 240}, // 6 light blue
    {200, 40, 40},   // 7 red
    {240, 200, 60},  // 8 yellow
    {60, 170, 80},   // 9 green
    {120, 60, 170},  // 10 purple
    {170, 140, 210}, // 11 lilac
    {150, 190, 150}, // 12 pale green screen
    {235, 230, 215}, // 13 off white
    {180, 120, 60},  // 14 brown
    {250, 140, 40},  // 15 orange
};

// A kGrid x kGrid board of palette indices, all 0 (background) at first; drawing only overwrites
// cells, so later calls paint over earlier ones.
class Canvas
{
  public:
    Canvas() : cells_(kGrid * kGrid, 0) {}

    // Fills w x h cells from (x, y); a zero or negative size draws nothing, and dot drops any cell
    // that falls off the board.
    void rect(int x, int y, int w, int h, uint8_t c)
    {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                dot(i, j, c);
    }
    // One-cell outline of the same box; the corners are painted twice, which changes nothing.
    void frame(int x, int y, int w, int h, uint8_t c)
    {
        rect(x, y, w, 1, c);
        rect(x, y + h - 1, w, 1, c);
        rect(x, y, 1, h, c);
        rect(x + w - 1, y, 1, h, c);
    }
    void dot(int x, int y, uint8_t c)
    {
        // Coordinates off the board are ignored, so shapes may hang over the edge.
        if (x >= 0 && y >= 0 && x < kGrid && y < kGrid)
            cells_[y * kGrid + x] = c;
    }
    // A plus-shaped direction pad centred on (x, y).
    void pad(int x, int y, uint8_t c)
    {
        // A horizontal bar of three and a vertical bar of three that share the centre: five cells
        // in all.
        rect(x - 1, y, 3, 1, c);
        rect(x, y - 1, 1, 3, c);
    }
    // Unchecked; write_png only asks for x / kScale and y / kScale, both below kGrid.
    uint8_t at(int x, int y) const { return cells_[y * kGrid + x]; }

  private:
    std::vector<uint8_t> cells_;
};

// Big-endian, as PNG stores its integers: 256 becomes 00 00 01 00.
void put_u32(std::string &out, uint32_t v)
{
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

// Each chunk is length, type, data, CRC; the length counts only the data, while the CRC covers
// type and data, which is why the two are joined in body first.
void put_chunk(std::string &out, const char *type, const std::string &data)
{
    put_u32(out, uint32_t(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    put_u32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(body.data()), body.size())));
}

bool write_png(const std::string &path, const Canvas &canvas, int bit_depth, size_t colours)
{
    std::string ihdr;
    // Width and height 256, then bit depth, colour type 3, and compression, filter and interlace
    // methods all 0.
    put_u32(ihdr, kSize);
    put_u32(ihdr, kSize);
    ihdr += char(bit_depth);
    ihdr += char(3); // palette colour
    ihdr += char(0);
    ihdr += char(0);
    ihdr += char(0);

    std::string plte;
    // One RGB triple per index; colours must not exceed kPalette's 16 entries.
    for (size_t i = 0; i < colours; ++i) {
        plte += char(kPalette[i].r);
        plte += char(kPalette[i].g);
        plte += char(kPalette[i].b);
    }

    std::vector<uint8_t> raw;
    // Pixels per byte: 1 at 8 bits, 2 at 4 bits. 256 is a multiple of both, so each row ends on a
    // whole byte and acc is never left holding bits.
    const int per_byte = 8 / bit_depth;
    for (int y = 0; y < kSize; ++y) {
        // Every scanline starts with its filter-type byte.
        raw.push_back(0); // filter: none
        uint8_t acc = 0;
        int filled = 0;
        for (int x = 0; x < kSize; ++x) {
            // Each pixel takes the index of its cell: pixel (40, 17) reads cell (5, 2).
            const uint8_t c = canvas.at(x / kScale, y / kScale);
            // Earlier pixels move toward the high bits, so at 4 bits the indices 1 then 4 pack as
            // 0x14, the first pixel in the high nibble; a 4-bit picture must use indices below 16.
            acc = uint8_t((acc << bit_depth) | c);
            if (++filled == per_byte) {
                raw.push_back(acc);
                acc = 0;
                filled = 0;
            }
        }
    }
    // compressBound gives the worst-case size; compress2 at level 9 writes the zlib stream that
    // IDAT needs and sets packed_len to its real length.
    uLongf packed_len = compressBound(raw.size());
    std::string packed(packed_len, '\0');
    if (compress2(reinterpret_cast<Bytef *>(&packed[0]), &packed_len, raw.data(), raw.size(), 9) !=
        Z_OK)
        return false;
    packed.resize(packed_len);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    put_chunk(png, "IHDR", ihdr);
    put_chunk(png, "PLTE", plte);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", std::string());

    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose is checked as well as fwrite, because buffered data may fail only when it is flushed
    // at close.
    return std::fclose(f) == 0 && ok;
}

// Landscape handheld: body, screen in the middle, pad left, buttons right.
void handheld_wide(Canvas &c, uint8_t body, uint8_t edge, uint8_t screen, uint8_t buttons)
{
    // Order matters: body, outline, then an edge-coloured box that the screen mostly covers,
    // leaving a one-cell bezel around it.
    c.rect(2, 9, 28, 14, body);
    c.frame(2, 9, 28, 14, edge);
    c.rect(9, 11, 14, 10, edge);
    c.rect(10, 12, 12, 8, screen);
    c.pad(5, 16, edge);
    c.rect(25, 14, 2, 2, buttons);
    c.rect(27, 17, 2, 2, buttons);
}

// Portrait handheld: screen on top, controls below.
void handheld_tall(Canvas &c, uint8_t body, uint8_t edge, uint8_t screen, uint8_t buttons)
{
    c.rect(8, 2, 16, 28, body);
    c.frame(8, 2, 16, 28, edge);
    c.rect(10, 4, 12, 11, edge);
    c.rect(11, 5, 10, 9, screen);
    c.pad(12, 20, edge);
    c.rect(18, 19, 2, 2, buttons);
    c.rect(20, 17, 2, 2, buttons);
    c.rect(15, 26, 1, 2, edge);
    c.rect(17, 26, 1, 2, edge);
}

// Home console: a box with a cartridge slot and two controller ports.
void console_box(Canvas &c, uint8_t body, uint8_t edge, uint8_t slot, uint8_t accent)
{
    c.rect(3, 10, 26, 14, body);
    c.frame(3, 10, 26, 14, edge);
    c.rect(9, 11, 14, 4, slot);
    c.rect(10, 12, 12, 2, edge);
    c.rect(6, 19, 3, 2, accent);
    c.rect(11, 19, 3, 2, accent);
    c.rect(22, 18, 4, 3, edge);
}

// Pixel letters, 3 x 5, of our own design for the floppy label.
void letter(Canvas &c, char ch, int x, int y, uint8_t col)
{
    // Each glyph is five rows of three cells, with '1' marking a lit cell; any character other
    // than D, U or M draws the P glyph.
    static const char *const d[] = {"110", "101", "101", "101", "110"};
    static const char *const u[] = {"101", "101", "101", "101", "111"};
    static const char *const m[] = {"101", "111", "111", "101", "101"};
    static const char *const p[] = {"110", "101", "110", "100", "100"};
    const char *const *rows = ch == 'D' ? d : ch == 'U' ? u : ch == 'M' ? m : p;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 3; ++i)
            if (rows[j][i] == '1')
                c.dot(x + i, y + j, col);
}

// bit_depth is 8 or 4; at 4, main writes only 16 palette entries.
struct Picture {
    const char *file;
    std::function<void(Canvas &)> draw;
    int bit_depth;
};

const std::vector<Picture> kPictures = {
    {"md.png",
     [](Canvas &c) {
         c.rect(2, 12, 28, 12, 1);
         c.rect(9, 8, 14, 6, 1);
         c.rect(11, 9, 10, 3, 2);
         c.frame(2, 12, 28, 12, 2);
         c.rect(5, 19, 8, 1, 7);
         c.rect(22, 18, 4, 3, 2);
     },
     8},
    {"wsc.png", [](Canvas &c) { handheld_wide(c, 6, 5, 12, 1); }, 8},
    {"gg.png", [](Canvas &c) { handheld_wide(c, 1, 2, 9, 7); }, 8},
    {"n64.png",
     [](Canvas &c) {
         c.rect(3, 12, 26, 13, 2);
         c.frame(3, 12, 26, 13, 1);
         c.rect(10, 8, 12, 5, 3);
         c.rect(12, 9, 8, 2, 1);
         // Four 3 x 2 blocks at x = 6, 12, 18 and 24.
         for (int i = 0; i < 4; ++i)
             c.rect(6 + i * 6, 21, 3, 2, 1);
         c.rect(14, 15, 4, 2, 7);
     },
     8},
    {"pce.png",
     [](Canvas &c) {
         c.rect(7, 8, 18, 16, 13);
         c.frame(7, 8, 18, 16, 3);
         c.rect(10, 10, 12, 4, 1);
         c.rect(11, 11, 10, 2, 15);
         c.rect(10, 19, 4, 2, 2);
     },
     8},
    {"gb.png", [](Canvas &c) { handheld_tall(c, 4, 2, 12, 10); }, 8},
    {"fc.png",
     [](Canvas &c) {
         c.rect(3, 11, 26, 12, 13);
         c.frame(3, 11, 26, 12, 3);
         c.rect(3, 20, 26, 3, 7);
         c.rect(10, 12, 12, 4, 2);
         c.rect(6, 14, 3, 2, 7);
         c.rect(23, 14, 3, 2, 7);
     },
     8},
    {"sfc.png",
     [](Canvas &c) {
         console_box(c, 4, 2, 3, 10);
         c.rect(24, 12, 2, 2, 11);
     },
     8},
    {"msx.png",
     [](Canvas &c) {
         c.rect(2, 12, 28, 12, 1);
         c.frame(2, 12, 28, 12, 2);
         // Three rows of eleven single cells two apart; odd rows start one cell further right, so
         // row 1 spans x = 5 to 25.
         for (int row = 0; row < 3; ++row)
             for (int k = 0; k < 11; ++k)
                 c.rect(4 + k * 2 + (row & 1), 14 + row * 2, 1, 1, 4);
         c.rect(9, 21, 14, 1, 4);
         c.rect(24, 9, 5, 3, 2);
     },
     4},
    {"sms.png",
     [](Canvas &c) {
         console_box(c, 1, 2, 2, 7);
         c.rect(3, 16, 26, 1, 7);
     },
     8},
    {"nes.png",
     [](Canvas &c) {
         console_box(c, 4, 2, 2, 7);
         c.rect(3, 16, 26, 1, 3);
     },
     8},
    {"gba.png", [](Canvas &c) { handheld_wide(c, 10, 1, 12, 11); }, 8},
    {"dump.png",
     [](Canvas &c) {
         c.rect(3, 3, 26, 26, 5);
         c.frame(3, 3, 26, 26, 1);
         c.rect(9, 3, 14, 9, 4);
         c.rect(18, 4, 3, 7, 2);
         c.rect(7, 15, 18, 13, 13);
         // Glyphs three cells wide, set four apart, leave a one-cell gap between them: D at 8, U
         // at 12, M at 16, P at 20.
         letter(c, 'D', 8, 17, 5);
         letter(c, 'U', 12, 17, 5);
         letter(c, 'M', 16, 17, 5);
         letter(c, 'P', 20, 17, 5);
         // check mark
         c.dot(12, 25, 9);
         c.dot(13, 26, 9);
         c.dot(14, 25, 9);
         c.dot(15, 24, 9);
         c.dot(16, 23, 9);
         c.dot(17, 22, 9);
         // (11, 24) and (12, 25) form the short stroke; the rest climbs from (13, 26) to (17, 22).
         c.dot(11, 24, 9);
     },
     8},
    {"ngp.png",
     [](Canvas &c) {
         handheld_wide(c, 1, 2, 12, 4);
         c.rect(4, 15, 3, 3, 3);
     },
     8},
};

} // namespace

int main(int argc, char **argv)
{
    // Exits with 2 on misuse and with 1 at the first picture that cannot be written; files written
    // before that stay in place.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    for (const Picture &p : kPictures) {
        // A fresh canvas for each picture, so no cells carry over from the one before.
        Canvas canvas;
        p.draw(canvas);
        // A 4-bit PNG palette may hold at most 16 entries; the shared palette has exactly 16, so
        // both branches write all of it.
        const size_t colours = p.bit_depth == 4 ? 16 : kPalette.size();
        if (!write_png(folder + "/" + p.file, canvas, p.bit_depth, colours)) {
            std::fprintf(stderr, "cannot write %s\n", p.file);
            return 1;
        }
    }
    return 0;
}
