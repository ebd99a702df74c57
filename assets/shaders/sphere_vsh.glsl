attribute vec3 a_position;
attribute vec3 a_normal;
uniform mat4 u_m;
uniform mat4 u_mvp;
uniform vec3 u_color;
uniform vec3 u_cameraPos;
varying float v_diffuse;
varying float v_specular;
varying vec3 v_color;
void main() {
    vec3 center = (u_m * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
    vec3 vertex = (u_m * vec4(a_position, 1.0)).xyz;
    // The light stands high above the sphere's centre.
    vec3 lightPos = vec3(center.x, center.y, center.z + 1000000.0);
    vec3 lightDir = normalize(lightPos - vertex);
    v_color = u_color;
    vec3 eyeDir = normalize(u_cameraPos - vertex);
    vec3 reflection = reflect(-lightDir, a_normal);
    v_specular = pow(max(0.0, dot(eyeDir, reflection)), 5.0);
    v_diffuse = max(0.0, dot(a_normal, lightDir));
    gl_Position = u_mvp * vec4(a_position, 1.0);
}
