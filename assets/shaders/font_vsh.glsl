attribute vec4 a_pos;
uniform mat4 u_vp;
varying vec2 v_texCoords;
void main() {
    v_texCoords = a_pos.zw;
    gl_Position = u_vp * vec4(a_pos.xy, 0.0, 1.0);
}
