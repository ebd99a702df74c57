/*
 * Draws text in pixel coordinates from one texture per character code. Construction loads the
 * font, builds the shader, renders the glyph textures and allocates a buffer for a single quad.
 * After that, render walks the text list in order and, for each letter, refills that buffer and
 * draws it, so later texts land on top of earlier ones. Texts are shared with the callers, whose
 * changes show at the next render. Construction, render and destruction need the same GL objects,
 * hence a context that holds them must be current.
 */
#include "text_overlay.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "assets.h"
#include "gfx_log.h"
#include "gl_helpers.h"
#include "gl_loader.h"

namespace {

// One quad: six vertices of (screen x, screen y, texture s, texture t).
constexpr int s_iQuadBytes = 6 * 4 * static_cast<int>(sizeof(float));

// Halves and rounds down, where plain division rounds towards zero: 3 gives 1, -3 gives -2 and not
// -1. Centring thus shifts the same way whether the difference is positive or negative.
int floorHalf(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// An 8-bit coverage copy of a glyph bitmap, rows top down, width bytes apart,
// whatever the bitmap's pixel mode and row order.
struct tCoverage {
  int width = 0;
  int rows = 0;
  std::vector<unsigned char> data;

  // No range check: row and column must lie inside rows and width.
  unsigned char at(int row, int column) const { return data[static_cast<size_t>(row) * width + column]; }
};

tCoverage coverageOf(FT_Library library, const FT_Bitmap& bitmap) {
  tCoverage out;
  out.width = static_cast<int>(bitmap.width);
  out.rows = static_cast<int>(bitmap.rows);
  // Zero-filled at full size first, so a missing buffer or a failed conversion still gives a blank
  // image of the right dimensions.
  out.data.assign(static_cast<size_t>(out.width) * out.rows, 0);
  if (out.data.empty() || bitmap.buffer == nullptr) return out;

  const FT_Bitmap* source = &bitmap;
  FT_Bitmap converted;
  // An initialised empty bitmap may be passed to FT_Bitmap_Done, so the clean-up is the same
  // whether or not a conversion took place.
  FT_Bitmap_Init(&converted);
  unsigned grays = 256;
  // Gray and one-bit bitmaps are read directly below; other modes are first converted to one byte
  // per pixel.
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO) {
    if (FT_Bitmap_Convert(library, &bitmap, &converted, 1) != 0) {
      FT_Bitmap_Done(library, &converted);
      return out;
    }
    source = &converted;
    grays = converted.num_grays;
  } else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
    grays = bitmap.num_grays;
  }
  // A negative pitch means the rows are stored bottom up; the pitch still steps one
  // row down.
  const int pitch = source->pitch;
  // With a pitch of -8 and 5 rows the top row starts at byte 32 and the last one at byte 0.
  const unsigned char* top = source->buffer + (pitch < 0 ? static_cast<ptrdiff_t>(-pitch) * (out.rows - 1) : 0);
  for (int row = 0; row < out.rows; ++row) {
    const unsigned char* line = top + static_cast<ptrdiff_t>(pitch) * row;
    for (int column = 0; column < out.width; ++column) {
      unsigned value;
      if (source->pixel_mode == FT_PIXEL_MODE_MONO) {
        // Eight pixels to a byte, leftmost in the highest bit: column 10 is bit 0x20 of byte 1.
        value = (line[column >> 3] & (0x80 >> (column & 7))) ? 255 : 0;
      } else {
        value = line[column];
        // Stretches fewer gray levels to 0..255: with 16 levels, 5 becomes 5 * 255 / 15 = 85. The
        // test for more than one level avoids a division by zero.
        if (grays > 1 && grays != 256) value = value * 255 / (grays - 1);
      }
      out.data[static_cast<size_t>(row) * out.width + column] = static_cast<unsigned char>(std::min(value, 255u));
    }
  }
  FT_Bitmap_Done(library, &converted);
  return out;
}

}  // namespace

// --- tText ------------------------------------------------------------------------

tTextOverlay::tText::tText(tTextOverlay* owner, const std::string& text, float size, glm::vec4 fillColor,
                           glm::vec3 strokeColor, unsigned long x, unsigned long y)
    : m_owner(owner),
      m_size(size),
      m_fillColor(fillColor),
      m_strokeColor(strokeColor),
      m_x(static_cast<uint32_t>(x)),
      m_y(static_cast<uint32_t>(y)) {
  setText(text);
}

void tTextOverlay::tText::setText(const std::string& text) {
  m_text = text;
  regenText();
}

void tTextOverlay::tText::setColor(glm::vec4 fillColor) {
  m_fillColor = fillColor;
  regenText();
}

void tTextOverlay::tText::setAlpha(float alpha) { m_alpha = alpha; }

void tTextOverlay::tText::setPosition(unsigned long x, unsigned long y) {
  m_x = static_cast<uint32_t>(x);
  m_y = static_cast<uint32_t>(y);
}

void tTextOverlay::tText::regenText() { setPosition(m_x, m_y); }

// --- tTextOverlay -------------------------------------------------------------------

std::string tTextOverlay::executableFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  // "/opt/app/tool" gives "/opt/app", while "/tool" gives "/" rather than an empty string.
  return slash == std::string::npos || slash == 0 ? std::string(slash == 0 ? "/" : ".") : exe.substr(0, slash);
}

tTextOverlay::tTextOverlay(int width, int height) {
  const std::string folder = executableFolder();
  init(width, height, folder + "/" + fontRelativePath(), fontRelativePath());
}

tTextOverlay::tTextOverlay(int width, int height, const std::string& fontFile) {
  init(width, height, fontFile, fontFile);
}

// The order matters: glyphs need the face at its pixel size, and without a font the function
// returns before it creates any GL object. fontName serves the log line only; fontFile is the path
// opened.
void tTextOverlay::init(int width, int height, const std::string& fontFile, const std::string& fontName) {
  if (FT_Init_FreeType(&m_library) != 0) {
    m_library = nullptr;
    GFX_LOG_ERROR("FT Could not init FreeType Library");
    return;
  }
  if (FT_New_Face(m_library, fontFile.c_str(), 0, &m_face) != 0) {
    m_face = nullptr;
  } else if (FT_Set_Pixel_Sizes(m_face, 0, m_pixelSize) != 0) {
    // A face that cannot be sized is released at once and then treated like one that did not load.
    FT_Done_Face(m_face);
    m_face = nullptr;
  }
  if (m_face == nullptr) {
    GFX_LOG_ERROR("Can't load font '%s' @ '%s'\n", fontName.c_str(), fontFile.c_str());
    return;
  }
  m_shader =
      tShader(reinterpret_cast<const char*>(incbin_font_vsh_glsl_data), static_cast<int>(incbin_font_vsh_glsl_size),
              reinterpret_cast<const char*>(incbin_font_fsh_glsl_data), static_cast<int>(incbin_font_fsh_glsl_size));
  setSize(width, height);
  generateFontLetters();
  // Reserves the 96 bytes of one quad. render replaces them with glBufferSubData, which cannot
  // enlarge a buffer.
  const unsigned char zeros[s_iQuadBytes] = {};
  glGenBuffers(1, &m_vertexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, s_iQuadBytes, zeros, GL_DYNAMIC_DRAW);
  GL_HELPERS().isError();
}

// The face goes before the library, because FT_Done_FreeType also destroys the faces that belong
// to it. Texts still held by callers live on after this.
tTextOverlay::~tTextOverlay() {
  m_texts.clear();
  if (m_face != nullptr) FT_Done_Face(m_face);
  if (m_library != nullptr) FT_Done_FreeType(m_library);
  m_shader.dealloc();
  if (m_vertexBuffer != 0) GL_HELPERS().deleteBuffer(m_vertexBuffer);
  for (auto& entry : m_letters) {
    if (entry.second.m_texture != 0) glDeleteTextures(1, &entry.second.m_texture);
  }
}

// Takes effect through the projection of the next render; the GL viewport is not touched.
void tTextOverlay::setSize(int width, int height) {
  m_width = width;
  m_height = height;
}

std::shared_ptr<tTextOverlay::tText> tTextOverlay::addText(const std::string& text, float size, glm::vec4 fillColor,
                                                           glm::vec3 strokeColor, unsigned long x, unsigned long y) {
  auto added = std::make_shared<tText>(this, text, size, fillColor, strokeColor, x, y);
  // The list holds its own reference, so the text stays on screen until removeText even if the
  // caller drops the returned pointer.
  m_texts.push_back(added);
  return added;
}

void tTextOverlay::removeText(const std::shared_ptr<tText>& text) {
  const auto it = std::find(m_texts.begin(), m_texts.end(), text);
  if (it != m_texts.end()) m_texts.erase(it);
}

void tTextOverlay::moveTextToFront(const std::shared_ptr<tText>& text) {
  const auto it = std::find(m_texts.begin(), m_texts.end(), text);
  // Moves the text to the end, where it is drawn last, and keeps the order of the others: A B C D
  // with B chosen becomes A C D B. A text that is not in the list changes nothing.
  if (it != m_texts.end()) std::rotate(it, it + 1, m_texts.end());
}

const tTextOverlay::tFontLetter* tTextOverlay::findLetter(char character) const {
  // The cast keeps codes from 128 up from becoming negative indices where char is signed.
  return m_letterByCode[static_cast<unsigned char>(character)];
}

// Fills codes 0 to 254. It can run again: the old texture of a code is deleted before its entry is
// replaced.
void tTextOverlay::generateFontLetters() {
  for (int code = 0; code < 255; ++code) {
    const char c = static_cast<char>(code);
    auto it = m_letters.find(c);
    if (it != m_letters.end()) {
      if (it->second.m_texture != 0) glDeleteTextures(1, &it->second.m_texture);
      m_letters.erase(it);
    }
    it = m_letters.emplace(c, genFontLetter(c, 2)).first;
    // The table points into m_letters, so that container must keep its elements in place while it
    // grows, as std::map and std::unordered_map do.
    m_letterByCode[static_cast<unsigned char>(c)] = &it->second;
  }
}

// Renders a character twice, as a stroked outline and as the plain glyph, and packs both into one
// RGBA texture: outline coverage in red, fill coverage in green, blue and alpha left at 0. A pass
// that fails is logged and the letter is made from what remains. Metrics come from the plain
// glyph, the size from the outline when there is one.
tTextOverlay::tFontLetter tTextOverlay::genFontLetter(char character, unsigned char strokeRadius) {
  tFontLetter letter;
  if (m_face == nullptr) return letter;
  // Codes 128 to 254 stand for the Latin-1 characters of the same number.
  const FT_ULong code = static_cast<unsigned char>(character);
  const int shown = static_cast<unsigned char>(character);

  // Outline pass: the glyph grown by a stroke of the given radius.
  FT_Stroker stroker = nullptr;
  if (FT_Stroker_New(m_library, &stroker) == 0) {
    // The radius is in 1/64 pixel, so 2 becomes 128.
    FT_Stroker_Set(stroker, static_cast<FT_Fixed>(strokeRadius) * 64, FT_STROKER_LINECAP_ROUND,
                   FT_STROKER_LINEJOIN_ROUND, 0);
  } else {
    stroker = nullptr;
  }
  FT_Glyph glyph = nullptr;
  const bool loaded = FT_Load_Char(m_face, code, FT_LOAD_DEFAULT) == 0;
  // Each step runs only if the one before succeeded. FT_Get_Glyph makes a copy, so stroking leaves
  // the metrics in the face's slot as they were; the final 1 lets FT_Glyph_Stroke free the copy it
  // replaces.
  bool stroked = loaded && FT_Get_Glyph(m_face->glyph, &glyph) == 0 && stroker != nullptr &&
                 FT_Glyph_Stroke(&glyph, stroker, 1) == 0;
  if (!stroked) GFX_LOG_ERROR("FT Failed to compose Glyph %02X (%c)", shown, character);
  if (loaded) {
    // Arithmetic shifts: negative bearings round down.
    letter.m_bearing = glm::ivec2(static_cast<int>(m_face->glyph->metrics.horiBearingX >> 6),
                                  static_cast<int>(m_face->glyph->metrics.horiBearingY >> 6));
    // Stays in 1/64 pixel, cut to 16 bits; render shifts it down to whole pixels.
    letter.m_advance = static_cast<unsigned>(m_face->glyph->advance.x) & 0xFFFFu;
  }
  // On success the glyph is replaced by a bitmap glyph, which the cast below depends on. On
  // failure the old glyph remains and is freed further down.
  if (stroked && FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0) {
    GFX_LOG_ERROR("FT Failed to render Glyph %02X (%c)", shown, character);
    stroked = false;
  }
  tCoverage outline;
  if (stroked) outline = coverageOf(m_library, reinterpret_cast<FT_BitmapGlyph>(glyph)->bitmap);
  if (glyph != nullptr) FT_Done_Glyph(glyph);
  // Cleared because the fill pass may fail before it sets a new glyph, and its clean-up would then
  // free this one again.
  glyph = nullptr;
  if (stroker != nullptr) FT_Stroker_Done(stroker);

  // Fill pass: the plain glyph.
  tCoverage fill;
  if (FT_Load_Char(m_face, code, FT_LOAD_DEFAULT) == 0 && FT_Get_Glyph(m_face->glyph, &glyph) == 0 &&
      FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) == 0) {
    fill = coverageOf(m_library, reinterpret_cast<FT_BitmapGlyph>(glyph)->bitmap);
  } else {
    GFX_LOG_ERROR("FT Failed to compose Glyph %02X (%c)", shown, character);
  }
  if (glyph != nullptr) FT_Done_Glyph(glyph);

  // Without an outline the letter is the plain glyph's size, with no rim.
  const int width = stroked ? outline.width : fill.width;
  const int rows = stroked ? outline.rows : fill.rows;
  std::vector<unsigned char> texels(static_cast<size_t>(width) * rows * 4, 0);
  if (stroked) {
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < width; ++column) {
        texels[(static_cast<size_t>(row) * width + column) * 4] = outline.at(row, column);
      }
    }
  }
  // The plain glyph centred in the outline; whatever falls outside is cut off.
  const int dx = floorHalf(width - fill.width);
  const int dy = floorHalf(rows - fill.rows);
  for (int k = 0; k < fill.rows; ++k) {
    const int row = dy + k;
    if (row < 0 || row >= rows) continue;
    for (int l = 0; l < fill.width; ++l) {
      const int column = dx + l;
      if (column < 0 || column >= width) continue;
      const unsigned char v = fill.at(k, l);
      unsigned char* texel = &texels[(static_cast<size_t>(row) * width + column) * 4];
      // Any fill coverage makes the outline channel full, so red has no partial values beneath the
      // glyph. Without an outline this is the one place that sets red.
      if (v != 0) texel[0] = 255;
      texel[1] = v;
    }
  }

  glGenTextures(1, &letter.m_texture);
  glBindTexture(GL_TEXTURE_2D, letter.m_texture);
  // Rows are a multiple of four bytes long, which suits GL's default unpack alignment. A blank
  // glyph gets a texture of size zero, and render skips it by its size.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, rows, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               texels.empty() ? nullptr : texels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The default minifying filter expects mipmaps; as none are made, the texture would be
  // incomplete without this.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  letter.m_size = glm::uvec2(static_cast<unsigned>(width), static_cast<unsigned>(rows));
  return letter;
}

// Looks the shader variables up by name on each call, and a missing one is logged and skipped.
// Blending is not set here, so the state in force at the call applies. The program, the buffer and
// the enabled attribute stay set on return.
void tTextOverlay::render() {
  glUseProgram(m_shader);
  // Without a font or its program there is nothing to draw; the cause was logged
  // once when the overlay was made, and the look-ups below would log it anew in
  // every frame.
  if (!isValid()) return;
  GLint program = 0;
  // The uniform calls below act on the current program, so the look-ups ask GL which one that is.
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  // Pixels, origin at the top left, y growing downwards.
  const glm::mat4 projection = glm::ortho(0.0f, static_cast<float>(m_width), static_cast<float>(m_height), 0.0f);
  const int viewProjection = GL_HELPERS().getUniform(program, "u_vp");
  if (viewProjection != -1) glUniformMatrix4fv(viewProjection, 1, GL_FALSE, glm::value_ptr(projection));
  const int position = GL_HELPERS().getAttrib(program, "a_pos");
  const int fillColor = GL_HELPERS().getUniform(program, "u_fillColor");
  const int strokeColor = GL_HELPERS().getUniform(program, "u_strokeColor");
  const int texChar = GL_HELPERS().getUniform(program, "u_texChar");
  const int alpha = GL_HELPERS().getUniform(program, "u_fAlpha");

  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  if (position != -1) {
    glEnableVertexAttribArray(static_cast<GLuint>(position));
    // Captures the buffer bound at this moment, so the bind has to come first; the null pointer is
    // then an offset of 0 into it. Position and texture coordinates travel together as one
    // four-part attribute.
    glVertexAttribPointer(static_cast<GLuint>(position), 4, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                          reinterpret_cast<const void*>(0));
  }
  glActiveTexture(GL_TEXTURE0);
  if (texChar != -1) glUniform1i(texChar, 0);
  GL_HELPERS().isError();
  // Without the buffer a draw would read vertices from client memory at address 0.
  if (m_vertexBuffer == 0) return;

  for (const auto& text : m_texts) {
    if (text->alpha() == 0.0f) continue;
    if (alpha != -1) glUniform1f(alpha, text->alpha());
    const glm::vec4 fill = text->fillColor();
    const glm::vec3 stroke = text->strokeColor();
    // Only red, green and blue are sent; opacity comes from the text's own alpha.
    if (fillColor != -1) glUniform3f(fillColor, fill.r, fill.g, fill.b);
    if (strokeColor != -1) glUniform3fv(strokeColor, 1, glm::value_ptr(stroke));
    // Glyphs are rendered once at m_pixelSize and stretched to the wanted size when drawn.
    const float scale = text->size() / static_cast<float>(m_pixelSize);

    uint16_t advances = 0;  // 16-bit sum, as the letters keep 16-bit advances
    for (char c : text->text()) {
      if (const tFontLetter* letter = findLetter(c)) advances = static_cast<uint16_t>(advances + letter->m_advance);
    }
    const int width = static_cast<int>(static_cast<float>(advances >> 6) * scale);
    // x is the middle of the text and y its baseline. An advance sum of 1280 is 20 pixels; at
    // scale 0.5 the width is 10, so x = 100 starts the pen at 95.
    int penX = static_cast<int>(text->x()) - width / 2;
    const float y = static_cast<float>(text->y());

    for (char c : text->text()) {
      const tFontLetter* letter = findLetter(c);
      // e.g. code 255: nothing to draw, nothing to advance
      if (letter == nullptr) continue;
      if (letter->m_size.x == 0 || letter->m_size.y == 0) {  // a space: nothing to draw
        penX += static_cast<int>(static_cast<float>(letter->m_advance >> 6) * scale);
        continue;
      }
      const float left = static_cast<float>(penX) + static_cast<float>(letter->m_bearing.x) * scale;
      // The vertical bearing is the height of the glyph's top above the baseline; with y growing
      // downwards it is subtracted.
      const float top = y - static_cast<float>(letter->m_bearing.y) * scale;
      const float right = left + static_cast<float>(letter->m_size.x) * scale;
      const float bottom = top + static_cast<float>(letter->m_size.y) * scale;
      const float quad[6][4] = {
          {left, top, 0.0f, 0.0f},     {left, bottom, 0.0f, 1.0f}, {right, bottom, 1.0f, 1.0f},
          {right, bottom, 1.0f, 1.0f}, {right, top, 1.0f, 0.0f},   {left, top, 0.0f, 0.0f},
      };
      // One buffer serves all letters, because GL runs commands in order and each draw sees the
      // data written just before it. The buffer must still be bound here.
      glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof quad, quad);
      glBindTexture(GL_TEXTURE_2D, letter->m_texture);
      glDrawArrays(GL_TRIANGLES, 0, 6);
      // Each step is cut to whole pixels: an advance of 10 at scale 0.75 moves the pen by 7.
      penX += static_cast<int>(static_cast<float>(letter->m_advance >> 6) * scale);
    }
    GL_HELPERS().isError();
  }
}
