#!/usr/bin/env bash
# The desktop integration files: valid by the freedesktop and AppStream checkers, and installed
# with the program by `cmake --install` where a desktop looks for them.
#   desktop_files.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
desktop=$src/src/app/gui/desktop

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop/org.orvalis.Velotone.desktop"
else
    echo "desktop-file-validate not installed (desktop-file-utils): not checked"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$desktop/org.orvalis.Velotone.metainfo.xml"
else
    echo "appstreamcli not installed (appstream): not checked"
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
for f in bin/velotone share/applications/org.orvalis.Velotone.desktop \
    share/metainfo/org.orvalis.Velotone.metainfo.xml share/icons/hicolor/scalable/apps/org.orvalis.Velotone.svg; do
    if [ ! -e "$stage/usr/$f" ]; then
        echo "not installed: /usr/$f"
        exit 1
    fi
done
echo "installed: bin/velotone, the menu entry, the AppStream data and the icon"
