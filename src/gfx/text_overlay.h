// Short outlined texts in screen space over the map: every glyph of one font is
// rendered once with FreeType into its own RGBA texture (red: the glyph grown by a
// stroked outline, green: the plain glyph) and drawn as one scaled quad per
// character with the font program. GUI thread, with the GL context current.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "shader.h"

typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;

class tTextOverlay {
 public:
  // The rendered glyph of one character.
  struct tFontLetter {
    unsigned m_texture = 0;
    glm::uvec2 m_size{0, 0};     // texture width and height in pixels (the stroked glyph)
    glm::ivec2 m_bearing{0, 0};  // plain glyph's bearings, whole pixels (rounded down)
    unsigned m_advance = 0;      // plain glyph's advance in 1/64 pixel, low 16 bits
  };

  // One text, shared by the overlay's list and whoever changes it.
  class tText {
   public:
    // x: horizontal centre in pixels from the left; y: baseline in pixels from the top.
    tText(tTextOverlay* owner, const std::string& text, float size, glm::vec4 fillColor, glm::vec3 strokeColor,
          unsigned long x, unsigned long y);

    void setText(const std::string& text);
    void setColor(glm::vec4 fillColor);
    // 0 hides the text.
    void setAlpha(float alpha);
    void setPosition(unsigned long x, unsigned long y);
    // Runs after a change of text or colour; re-applies the position.
    void regenText();

    const std::string& text() const { return m_text; }
    float size() const { return m_size; }
    float alpha() const { return m_alpha; }
    glm::vec4 fillColor() const { return m_fillColor; }
    glm::vec3 strokeColor() const { return m_strokeColor; }
    uint32_t x() const { return m_x; }
    uint32_t y() const { return m_y; }

   private:
    tTextOverlay* m_owner;
    std::string m_text;  // one byte per character
    float m_size;        // height in pixels; glyphs scale by size / the overlay's pixel size
    float m_alpha = 1.0f;
    glm::vec4 m_fillColor;
    glm::vec3 m_strokeColor;
    uint32_t m_x = 0;
    uint32_t m_y = 0;
  };

  // Loads the font beside the executable (fontRelativePath()) and renders its letters.
  tTextOverlay(int width, int height);
  // The same with another font file (absolute, or relative to the working folder).
  tTextOverlay(int width, int height, const std::string& fontFile);
  ~tTextOverlay();
  tTextOverlay(const tTextOverlay&) = delete;
  tTextOverlay& operator=(const tTextOverlay&) = delete;

  // The view's size in pixels.
  void setSize(int width, int height);
  // Appends a text (drawn over the texts before it) and returns it.
  std::shared_ptr<tText> addText(const std::string& text, float size, glm::vec4 fillColor, glm::vec3 strokeColor,
                                 unsigned long x, unsigned long y);
  // Takes the text out of the list; one not in the list changes nothing.
  void removeText(const std::shared_ptr<tText>& text);
  // Moves the text to the end of the list, so that it is drawn over all others.
  void moveTextToFront(const std::shared_ptr<tText>& text);
  // Draws every text whose alpha is not 0, in list order. Characters without a
  // letter are skipped. Leaves the font program current. Without a font or a
  // program (isValid false) it draws and logs nothing.
  void render();

  // Renders one character with an outline of strokeRadius pixels.
  tFontLetter genFontLetter(char character, unsigned char strokeRadius);
  // Renders the letters of the codes 0 to 254 with a 2-pixel outline.
  void generateFontLetters();

  // The letter of a character, or null (code 255, or no font).
  const tFontLetter* findLetter(char character) const;
  const std::vector<std::shared_ptr<tText>>& texts() const { return m_texts; }
  bool isValid() const { return m_shader.isValid() && !m_letters.empty(); }

  // Where the font lies, relative to the executable's folder.
  static const char* fontRelativePath() { return "tangram/old/fonts/roboto-regular.ttf"; }
  // The folder of the running executable, without a trailing slash.
  static std::string executableFolder();

 private:
  void init(int width, int height, const std::string& fontFile, const std::string& fontName);

  FT_Library m_library = nullptr;
  FT_Face m_face = nullptr;
  uint16_t m_pixelSize = 14;
  tShader m_shader;
  unsigned m_vertexBuffer = 0;
  std::vector<std::shared_ptr<tText>> m_texts;
  int m_width = 0;
  int m_height = 0;
  std::map<char, tFontLetter> m_letters;
  // The same letters by code, for the per-character lookups of render.
  const tFontLetter* m_letterByCode[256] = {};
};
