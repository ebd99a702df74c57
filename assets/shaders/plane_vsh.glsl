attribute vec3 a_position;
attribute float a_color;
uniform mat4 u_mvp;
uniform vec3 u_colors[2];
varying vec3 v_color;
void main() {
    v_color = u_colors[int(a_color)];
    gl_Position = u_mvp * vec4(a_position, 1.0);
}
