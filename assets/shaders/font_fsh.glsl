#if __VERSION__ < 130
#define TEXTURE2D texture2D
#else
#define TEXTURE2D texture
#endif
uniform sampler2D u_texChar;
uniform vec3 u_fillColor;
uniform vec3 u_strokeColor;
uniform float u_fAlpha;
varying vec2 v_texCoords;
void main() {
    vec4 texel = TEXTURE2D(u_texChar, v_texCoords);
    // Red is the stroked outline (interior included), green the plain glyph.
    float outlineAlpha = texel.r;
    float fillAlpha = texel.g;
    gl_FragColor = vec4(mix(u_strokeColor, u_fillColor, fillAlpha), 1.0 * outlineAlpha * u_fAlpha);
}
