#!/usr/bin/env bash
# Builds the .deb from a finished build tree, then checks that dpkg-deb reads
# it, that it holds the programs, their man pages and the sample production,
# that it declares what the programs need at run time, and that the packaged
# engine runs. Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

if ! cpack --config "$build/CPackConfig.cmake" -B "$work" > "$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack could not build the package"
    exit 1
fi
debs=("$work"/tessera_*_*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: no tessera_*.deb in $(ls "$work")"; exit 1; }
deb=${debs[0]}

dpkg-deb --info "$deb" > "$work/info" || fail "dpkg-deb cannot read the package"
dpkg-deb --contents "$deb" | awk '{print $NF}' > "$work/files" || fail "dpkg-deb cannot list the package"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = tessera ] || fail "Package is '$(field Package)'"
[ -n "$(field Version)" ] || fail "no Version"

for f in ./usr/bin/tessera ./usr/bin/tessera-remote ./usr/bin/tessera-edit \
         ./usr/share/man/man1/tessera.1.gz ./usr/share/man/man1/tessera-remote.1.gz \
         ./usr/share/man/man1/tessera-edit.1.gz \
         ./usr/share/tessera/demo/main.kvx ./usr/share/tessera/demo/effects.kvx \
         ./usr/share/tessera/demo/media.dat ./usr/share/tessera/demo/data/fonts/font.tga \
         ./usr/share/tessera/demo/data/music.ogg ./usr/share/tessera/demo/data/vignette.png \
         ./usr/share/tessera/demo/data/models/torus.3ds; do
    grep -qx -- "$f" "$work/files" || fail "the package lacks $f"
done
if grep -E '/\.[^/]+$' "$work/files" | grep -q .; then
    fail "hidden build files are packaged: $(grep -E '/\.[^/]+$' "$work/files" | tr '\n' ' ')"
fi
grep -q '^\./usr/local' "$work/files" && fail "files under /usr/local"

depends=$(field Depends)
for lib in libsdl1.2debian libsdl-image1.2 libsdl-net1.2 libzzip-0-13 libglew2.2 libsndfile1 libfftw3-single3 \
           libgl1-mesa-dri libx11-6 libstdc++6; do
    [[ ", $depends," == *", $lib"[\ ,]* ]] || fail "Depends lacks $lib: $depends"
done
[[ "$(field Recommends)" == *ffmpeg* ]] || fail "ffmpeg is not recommended"

# The packaged programs run, and their man pages are their --help.
dpkg-deb --extract "$deb" "$work/root"
version=$("$work/root/usr/bin/tessera" --version) || fail "tessera --version failed"
[ "$version" = "tessera $(field Version)" ] || fail "tessera --version says '$version'"
"$work/root/usr/bin/tessera-remote" --version > /dev/null || fail "tessera-remote --version failed"
"$work/root/usr/bin/tessera-edit" --version > /dev/null || fail "tessera-edit --version failed"
zcat "$work/root/usr/share/man/man1/tessera.1.gz" | grep -q -- '\\-\\-render' || fail "the man page lacks --render"
zcat "$work/root/usr/share/man/man1/tessera-remote.1.gz" | grep -q 'setLayer' || fail "tessera-remote's page lacks setLayer"

[ "$failed" -eq 0 ] && echo "package: $(basename "$deb") reads, holds and declares what it should"
[ "$failed" -eq 0 ]
