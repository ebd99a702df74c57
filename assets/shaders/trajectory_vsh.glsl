attribute vec3 a_position;
attribute float a_time;
uniform mat4 u_mvp;
uniform float u_timeNow;
varying float v_alpha;
void main() {
    gl_Position = u_mvp * vec4(a_position, 1.0);
    float age = abs(u_timeNow - a_time);
    // Seconds over which a trail fades out.
    float traceLength = 30.0;
    float a = step(-traceLength, -age) * (traceLength - age) / traceLength;
    v_alpha = max(0.1, a);
}
