#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root and checks what an
# installation would hold: the programs run from there, the relay plans its
# rules, and the systemd units pass systemd-analyze verify (where it exists).
#   package_test.sh SOURCE_DIR WORK_DIR
# WORK_DIR keeps the package build between runs, so a second run only relinks.
set -euo pipefail

source_dir=$1
work_dir=$2
build_dir=$work_dir/build
root=$work_dir/root
scratch=$work_dir/scratch

fail() {
    echo "package test: $*" >&2
    exit 1
}

echo "== building the package in $build_dir"
rm -f "$build_dir"/brevora_*.deb
(cd "$source_dir" && cmake --preset package -B "$build_dir" >/dev/null)
cmake --build "$build_dir" --target package -j2 >"$work_dir/build.log" 2>&1 ||
    { tail -40 "$work_dir/build.log" >&2; fail "the package build failed"; }
packages=("$build_dir"/brevora_*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "expected one .deb, found: ${packages[*]}"
deb=${packages[0]}
echo "   $deb"

echo "== package fields"
depends=$(dpkg-deb -f "$deb" Depends)
echo "   Depends: $depends"
for library in libgmime-3.0-0 libcurl4 libpugixml1v5 libsqlite3-0 libssl3; do
    [[ $depends == *"$library"* ]] || fail "Depends lacks $library"
done
[[ $depends != *-dev* ]] || fail "Depends names a development package"
suggests=$(dpkg-deb -f "$deb" Suggests)
[[ $suggests == *python3-aiosmtpd* && $suggests == *dovecot-imapd* ]] ||
    fail "Suggests lacks the demo's server packages: $suggests"

echo "== unpacking into $root"
rm -rf "$root" "$scratch"
mkdir -p "$root" "$scratch/control"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$scratch/control"
for file in usr/bin/brevora usr/bin/activation-service-emulator \
    lib/systemd/system/brevora-relay.service lib/systemd/system/brevora-relay-once.service \
    lib/systemd/system/brevora-relay-once.timer usr/share/man/man1/brevora.1.gz \
    usr/share/man/man1/activation-service-emulator.1.gz \
    usr/share/bash-completion/completions/brevora usr/share/brevora/demo/servers/servers.py \
    usr/share/brevora/demo/servers/dovecot/tls.conf.in; do
    [ -e "$root/$file" ] || fail "the package lacks /$file"
done
if find "$root" -name kelm3.so | grep -q .; then
    fail "the test stand-in kelm3.so must not be packaged"
fi
for script in postinst prerm postrm; do
    [ -x "$scratch/control/$script" ] || fail "the package lacks an executable $script"
    sh -n "$scratch/control/$script" || fail "$script is not valid shell"
done
grep -q "systemctl enable\|systemctl start" "$scratch/control/postinst" &&
    fail "postinst must not enable or start units"
bash -n "$root/usr/share/bash-completion/completions/brevora" || fail "the completion is not valid bash"

echo "== postinst, into a folder of its own"
folder_mode() { stat -c "%a %U" "$target/$1" 2>/dev/null || echo "missing"; }
if [ "$(id -u)" != 0 ]; then
    echo "   SKIPPED: postinst makes root's folders; run as root to check it"
else
    target=$scratch/target
    mkdir -p "$target"
    DPKG_ROOT=$target sh "$scratch/control/postinst" configure || fail "postinst configure failed"
    [ "$(folder_mode var/lib/Tolvane/Brevora)" = "755 root" ] ||
        fail "/var/lib/Tolvane/Brevora is $(folder_mode var/lib/Tolvane/Brevora), not 755 root"
    [ "$(folder_mode var/log/brevora)" = "750 root" ] ||
        fail "/var/log/brevora is $(folder_mode var/log/brevora), not 750 root"
    # Configured again (an upgrade), it leaves a folder its administrator changed alone.
    chmod 0700 "$target/var/lib/Tolvane/Brevora"
    DPKG_ROOT=$target sh "$scratch/control/postinst" configure 1.0.0.0 ||
        fail "postinst configure failed on an upgrade"
    [ "$(folder_mode var/lib/Tolvane/Brevora)" = "700 root" ] ||
        fail "postinst changed the mode of an existing folder"
    echo "   made /var/lib/Tolvane/Brevora (755) and /var/log/brevora (750)"
fi

echo "== running the unpacked programs"
export BREVORA_REGISTRY_DIR=$scratch/settings
export BREVORA_COMMON_DATA_DIR=$scratch/data
export HOME=$scratch/home XDG_STATE_HOME=$scratch/state XDG_CONFIG_HOME=$scratch/config
unset NOTIFY_SOCKET JOURNAL_STREAM
version=$("$root/usr/bin/brevora" --version) || fail "brevora --version failed"
echo "   $version"
[[ $version == Brevora\ * ]] || fail "unexpected version text: $version"

# One rule that runs every hour: the plan lists it for each of the next 24 hours.
mkdir -p "$BREVORA_COMMON_DATA_DIR/Tolvane/Brevora"
cat >"$BREVORA_COMMON_DATA_DIR/Tolvane/Brevora/Brevora.xml" <<'XML'
<Brevora><Instances><Instance name="Hourly"><Schedules><Schedule>
<Schedulename>S</Schedulename><RunDailyAt>1899-12-30 00:00:00</RunDailyAt>
<RunEveryXMinutes>true</RunEveryXMinutes><RunMinutes>60</RunMinutes>
</Schedule></Schedules></Instance></Instances></Brevora>
XML
plan=$("$root/usr/bin/brevora" serve --dry-run) || fail "brevora serve --dry-run failed: $plan"
echo "$plan" | head -3 | sed 's/^/   /'
[[ $plan == "Due in the next 24 hours"* ]] || fail "unexpected plan: $plan"
runs=$(grep -c "  Hourly$" <<<"$plan" || true)
[ "$runs" -ge 24 ] && [ "$runs" -le 25 ] || fail "the hourly rule is planned $runs times, not 24"
"$root/usr/bin/activation-service-emulator" --help >/dev/null || fail "the emulator does not start"

# The demo as installed: the servers from /usr/share/brevora/demo, the emulator beside it.
demo=$("$root/usr/bin/brevora" demo 2>&1) || fail "brevora demo failed: $demo"
grep -q "^DEMO-4711-0815-2026" <<<"$demo" || fail "the demo printed no answer with the keys: $demo"
echo "   brevora demo: the answer mail arrived"

echo "== the systemd units"
service=$root/lib/systemd/system/brevora-relay.service
for line in "Type=notify" "ExecStart=/usr/bin/brevora serve" "ExecReload=/bin/kill -HUP \$MAINPID" \
    "WatchdogSec=900" "Restart=on-failure" "NoNewPrivileges=yes" "ProtectSystem=strict" \
    "ReadWritePaths=/var/lib/Tolvane /var/log/brevora" "PrivateTmp=yes" "ProtectHome=read-only"; do
    grep -qxF "$line" "$service" || fail "brevora-relay.service lacks \"$line\""
done
grep -qxF "ExecStart=/usr/bin/brevora serve --once" "$root/lib/systemd/system/brevora-relay-once.service" ||
    fail "brevora-relay-once.service does not run 'brevora serve --once'"

if ! command -v systemd-analyze >/dev/null; then
    echo "   SKIPPED: systemd-analyze is not installed; the units were not verified"
    exit 0
fi
# The units name /usr/bin/brevora, which is not installed here: verify copies
# that name the unpacked program instead, and find the man pages in the scratch root.
units=$scratch/units
mkdir -p "$units"
for unit in "$root"/lib/systemd/system/*; do
    sed "s|=/usr/bin/brevora|=$root/usr/bin/brevora|" "$unit" >"$units/$(basename "$unit")"
done
# The units' man pages are looked up only where man itself is installed.
check_man=no
command -v man >/dev/null && check_man=yes
if ! MANPATH=$root/usr/share/man SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=$check_man \
    "$units"/* >"$scratch/verify.log" 2>&1; then
    cat "$scratch/verify.log" >&2
    fail "systemd-analyze verify found problems"
fi
# verify also reports some problems without failing: none may name our units.
if grep "brevora-relay" "$scratch/verify.log" >&2; then
    fail "systemd-analyze verify reported the lines above"
fi
echo "   systemd-analyze verify (man pages: $check_man): no findings"
echo "== the package is sound"
