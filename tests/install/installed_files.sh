#!/usr/bin/env bash
# What `cmake --install --prefix P` puts under P, checked there the way a desktop, a software
# centre, systemd and man read it: the four programs, their man pages, the menu entry, the icon,
# the AppStream data, the licence and the systemd user unit of the headless player, whose
# ExecStart must name the program under P.
#   installed_files.sh BUILD_DIR
# Exit 77 (skipped) when a checker is not installed (scripts/install-deps.sh installs them).
set -euo pipefail
build=$1

for tool in desktop-file-validate appstreamcli systemd-analyze man; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (see scripts/install-deps.sh)"
        exit 77
    fi
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
# No DESTDIR: the prefix is where the files stay, as with `--prefix ~/.local`.
prefix=$root/home/.local
cmake --install "$build" --prefix "$prefix" >/dev/null

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

programs=(velotone velotone-render velotone-sf2 velotone-sign)
expected=(
    share/applications/org.orvalis.Velotone.desktop
    share/metainfo/org.orvalis.Velotone.metainfo.xml
    share/icons/hicolor/scalable/apps/org.orvalis.Velotone.svg
    share/systemd/user/velotone.service
    share/doc/velotone/LICENSE
)
for p in "${programs[@]}"; do
    expected+=("bin/$p" "share/man/man1/$p.1")
done
for f in "${expected[@]}"; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
for p in "${programs[@]}"; do
    [ -x "$prefix/bin/$p" ] || fail "not executable: bin/$p"
done
[ "$failed" = 0 ] || exit 1

echo "== desktop-file-validate"
desktop-file-validate "$prefix/share/applications/org.orvalis.Velotone.desktop" || fail "desktop entry"

echo "== appstreamcli validate --pedantic --no-net"
appstreamcli validate --pedantic --no-net "$prefix/share/metainfo/org.orvalis.Velotone.metainfo.xml" \
    || fail "AppStream data"
version=$("$prefix/bin/velotone" --version | awk '{ print $2 }')
grep -q "<release version=\"[0-9.]*\"" "$prefix/share/metainfo/org.orvalis.Velotone.metainfo.xml" \
    || fail "the AppStream data has no release"

echo "== systemd unit"
unit=$prefix/share/systemd/user/velotone.service
exec_start=$(grep '^ExecStart=' "$unit")
[ "$exec_start" = "ExecStart=$prefix/bin/velotone --headless" ] \
    || fail "the unit does not start the installed program: $exec_start"
# Offline, as the user manager would load it (--user; no manager runs here, so it gets a private
# runtime folder): fails when ExecStart names no executable file or a referenced unit cannot be
# loaded, and prints a line for each key it cannot parse (taken as a failure here). --man=no
# skips looking the Documentation= page up in the system's man database.
mkdir -m 700 "$root/run"
if ! out=$(XDG_RUNTIME_DIR=$root/run SYSTEMD_LOG_COLOR=0 systemd-analyze --user verify --man=no "$unit" 2>&1); then
    echo "$out"
    fail "systemd-analyze verify"
elif [ -n "$out" ]; then
    echo "$out"
    fail "systemd-analyze verify printed warnings"
fi

echo "== man pages"
for p in "${programs[@]}"; do
    page=$prefix/share/man/man1/$p.1
    # -l: this file, not the database; warnings of the formatter go to standard error.
    if ! text=$(MANWIDTH=80 man --warnings -l "$page" 2>"$root/man-err"); then
        fail "man -l $p.1"
        continue
    fi
    [ -s "$root/man-err" ] && { cat "$root/man-err"; fail "man -l $p.1 printed warnings"; }
    for part in "NAME" "SYNOPSIS" "--help" "--version" "Exit codes"; do
        grep -q -- "$part" <<<"$text" || fail "$p.1 does not show \"$part\""
    done
    grep -q -- "$version" <<<"$text" || fail "$p.1 does not name version $version"
done

[ "$failed" = 0 ] && echo "installed and valid: ${expected[*]}"
exit "$failed"
