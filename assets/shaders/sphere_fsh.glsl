varying float v_diffuse;
varying float v_specular;
varying vec3 v_color;
void main() {
    // The diffuse term drives the alpha: the sphere stays translucent.
    gl_FragColor = vec4(min(v_color + v_specular, vec3(1.0)), min(0.2 + v_diffuse * 0.3, 1.0));
}
