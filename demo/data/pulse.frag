// Brightens the picture with the music's beat.
uniform sampler2D picture;
uniform float pulse;

void main()
{
    vec4 c = texture2D(picture, gl_TexCoord[0].st) * gl_Color;
    gl_FragColor = vec4(c.rgb * (1.0 + pulse) + vec3(0.25, 0.15, 0.0) * pulse, c.a);
}
