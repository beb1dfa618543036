#!/usr/bin/env bash
# Builds the Debian packages with scripts/package, checks them with lintian,
# unpacks them into a scratch root and checks what an installation would hold:
# the split into brevora, brevora-config and brevora-testkit, the programs
# running from there, the relay planning its rules, the demo, the maintainer
# scripts and the systemd units (verify, and the security rating).
#   package_test.sh SOURCE_DIR WORK_DIR
# WORK_DIR keeps the package build between runs, so a second run only relinks.
# Nothing here touches the machine's /var/lib, /var/log or home folders.
set -euo pipefail

source_dir=$1
work_dir=$2
root=$work_dir/root
scratch=$work_dir/scratch

fail() {
    echo "package test: $*" >&2
    exit 1
}

rm -rf "$root" "$scratch"
mkdir -p "$root" "$scratch"
# Everything below runs with a home, settings and data folders of its own; the
# package build keeps the caller's compiler cache.
if command -v ccache >/dev/null && [ -z "${CCACHE_DIR:-}" ]; then
    export CCACHE_DIR=$(ccache -k cache_dir)
fi
export BREVORA_REGISTRY_DIR=$scratch/settings
export BREVORA_COMMON_DATA_DIR=$scratch/data
export HOME=$scratch/home XDG_STATE_HOME=$scratch/state XDG_CONFIG_HOME=$scratch/config
export XDG_CACHE_HOME=$scratch/cache LOGS_DIRECTORY=$scratch/logs
unset NOTIFY_SOCKET JOURNAL_STREAM WATCHDOG_USEC

echo "== building the packages (bash scripts/package)"
started=$SECONDS
out=$(bash "$source_dir/scripts/package" "$work_dir/deb") || fail "scripts/package failed"
echo "   $out, in $((SECONDS - started)) s"
deb_of() {
    local found=("$out"/"$1"_*_*.deb)
    [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || fail "expected one $1 package in $out"
    echo "${found[0]}"
}
cli_deb=$(deb_of brevora)
window_deb=$(deb_of brevora-config)
testkit_deb=$(deb_of brevora-testkit)
[ "$(find "$out" -name '*.deb' | wc -l)" -eq 3 ] || fail "more than three packages in $out"

echo "== lintian -EvIL +pedantic"
# Errors and warnings fail; every override in debian/*.lintian-overrides says why.
if ! lintian -EvIL +pedantic --fail-on error,warning --tag-display-limit 0 \
    "$out"/*.changes >"$scratch/lintian.log" 2>&1; then
    cat "$scratch/lintian.log" >&2
    fail "lintian found errors or warnings"
fi
grep -E '^[EWIPXO]: ' "$scratch/lintian.log" | sed 's/^/   /' || true
echo "   no errors, no warnings"
for overrides in "$source_dir"/debian/*.lintian-overrides; do
    unexplained=$(awk '!/^#/ && NF && previous !~ /^#/ { print FILENAME ":" FNR ": " $0 } { previous = $0 }'         "$overrides")
    [ -z "$unexplained" ] || fail "a lintian override without a reason in the line above: $unexplained"
done

echo "== package fields"
field() { dpkg-deb -f "$1" "$2"; }
depends=$(field "$cli_deb" Depends)
echo "   brevora Depends: $depends"
for library in libgmime-3.0-0 libcurl4 libpugixml1v5 libsqlite3-0 libssl3; do
    [[ $depends == *"$library"* ]] || fail "brevora's Depends lacks $library"
done
for deb in "$cli_deb" "$window_deb" "$testkit_deb"; do
    [[ $(field "$deb" Depends) != *-dev* ]] || fail "$(basename "$deb") depends on a development package"
    [[ $(field "$deb" Maintainer) == "Brevora developers <brevora-dev@brevora.example>" ]] ||
        fail "$(basename "$deb") has the maintainer $(field "$deb" Maintainer)"
done
[[ $depends != *libqt* ]] || fail "brevora depends on Qt: $depends"
[[ $(field "$window_deb" Depends) == *libqt6widgets6* ]] || fail "brevora-config does not depend on Qt"
version=$(field "$cli_deb" Version)
for deb in "$window_deb" "$testkit_deb"; do
    [[ $(field "$deb" Depends) == *"brevora (= $version)"* ]] ||
        fail "$(basename "$deb") does not depend on brevora (= $version)"
done
[[ $(field "$cli_deb" Recommends) == *bash-completion* ]] || fail "brevora does not recommend bash-completion"
[[ $(field "$cli_deb" Suggests) == *brevora-testkit* ]] || fail "brevora does not suggest brevora-testkit"
suggests=$(field "$testkit_deb" Suggests)
[[ $suggests == *python3-aiosmtpd* && $suggests == *dovecot-imapd* ]] ||
    fail "brevora-testkit does not suggest the demo's server packages: $suggests"

echo "== what each package holds"
# Each file belongs to exactly one of the three packages.
holds() {
    local deb=$1 listing
    shift
    listing=$(dpkg-deb -c "$deb")
    for file in "$@"; do
        grep -q " \./$file\( ->.*\)\?$" <<<"$listing" || fail "$(basename "$deb") lacks /$file"
    done
}
doesnt_hold() {
    local deb=$1 pattern=$2 listing
    listing=$(dpkg-deb -c "$deb")
    if grep "$pattern" <<<"$listing" >&2; then fail "$(basename "$deb") holds the files above"; fi
}
holds "$cli_deb" usr/bin/brevora lib/systemd/system/brevora-relay.service \
    lib/systemd/system/brevora-relay-once.service lib/systemd/system/brevora-relay-once.timer \
    usr/lib/sysusers.d/brevora.conf usr/share/man/man1/brevora.1.gz \
    usr/share/man/man5/brevora-rules.5.gz usr/share/bash-completion/completions/brevora \
    usr/share/doc/brevora/copyright usr/share/doc/brevora/changelog.gz \
    usr/share/doc/brevora/README.md.gz usr/share/doc/brevora/rule-file.md.gz
doesnt_hold "$cli_deb" "brevora-config\|emulator\|demo/servers"
holds "$window_deb" usr/bin/brevora-config usr/share/applications/brevora-config.desktop \
    usr/share/icons/hicolor/scalable/apps/brevora-config.svg usr/share/man/man1/brevora-config.1.gz \
    usr/share/doc/brevora-config/copyright
doesnt_hold "$window_deb" "usr/bin/brevora$\|systemd"
holds "$testkit_deb" usr/bin/brevora-activation-emulator \
    usr/share/man/man1/brevora-activation-emulator.1.gz usr/bin/brevora-oauth-token-endpoint \
    usr/share/man/man1/brevora-oauth-token-endpoint.1.gz usr/share/brevora/demo/servers/servers.py \
    usr/share/brevora/demo/servers/dovecot/tls.conf.in usr/share/doc/brevora-testkit/copyright
doesnt_hold "$testkit_deb" "usr/bin/brevora$\|usr/bin/activation-service-emulator\|usr/bin/oauth-token-endpoint"
for deb in "$cli_deb" "$window_deb" "$testkit_deb"; do
    doesnt_hold "$deb" "kelm3"
    dpkg-deb -x "$deb" "$root"
done
grep -q "IncEMailServer" <<<"$(zcat "$root/usr/share/man/man5/brevora-rules.5.gz")" ||
    fail "brevora-rules(5) lacks the rule file's fields"
grep -qx 'u brevora - .*' "$root/usr/lib/sysusers.d/brevora.conf" || fail "no system user brevora"
bash -n "$root/usr/share/bash-completion/completions/brevora" || fail "the completion is not valid bash"

echo "== the programs' libraries"
ldd "$root/usr/bin/brevora" >"$scratch/ldd.brevora" || fail "ldd brevora failed"
if grep -i "qt" "$scratch/ldd.brevora" >&2; then fail "brevora links Qt (above)"; fi
grep -q "libQt6Widgets" <<<"$(ldd "$root/usr/bin/brevora-config")" || fail "brevora-config does not link Qt"
if grep "not found" "$scratch/ldd.brevora" >&2; then fail "brevora misses libraries (above)"; fi
echo "   brevora: no Qt library"
for program in brevora brevora-config brevora-activation-emulator brevora-oauth-token-endpoint; do
    if strings "$root/usr/bin/$program" | grep -F "$work_dir" >&2; then
        fail "$program holds a path of the build folder (above)"
    fi
done

echo "== maintainer scripts"
mkdir -p "$scratch/control"
dpkg-deb -e "$cli_deb" "$scratch/control"
for script in postinst prerm postrm; do
    [ -x "$scratch/control/$script" ] || fail "brevora lacks an executable $script"
    sh -n "$scratch/control/$script" || fail "$script is not valid shell"
done
# Installing enables nothing, so nothing starts (deb-systemd-invoke starts no
# disabled unit): the administrator picks the service or the timer. debhelper's
# enabling block says "was-enabled defaults to true"; its block that only keeps
# an administrator's choice across upgrades says nothing like it.
if grep -E "was-enabled defaults to true|systemctl (enable|start)" "$scratch/control/postinst" >&2; then
    fail "postinst enables or starts a unit (above)"
fi
grep -q "deb-systemd-helper debian-installed 'brevora-relay.service'" "$scratch/control/postinst" ||
    fail "postinst does not keep the administrator's choice of units across upgrades"
grep -q "deb-systemd-invoke stop" "$scratch/control/prerm" || fail "prerm does not stop the relay on removal"
grep -q "systemd-sysusers" "$scratch/control/postinst" || fail "postinst does not make the system user"
grep -q "deb-systemd-helper purge" "$scratch/control/postrm" ||
    fail "postrm does not remove the units' enable links on purge"
# Purge, into a folder of its own with the systemd helpers out of reach: the log
# folder goes, the data folder with the rule files stays.
target=$scratch/target
mkdir -p "$target/var/log/brevora" "$target/var/lib/Tolvane/Brevora"
touch "$target/var/log/brevora/brevora.log" "$target/var/lib/Tolvane/Brevora/Brevora.xml"
sed '/^# Automatically added by dh_/,/^# End automatically added section/d' \
    "$scratch/control/postrm" >"$scratch/postrm-own"
DPKG_ROOT=$target sh "$scratch/postrm-own" purge || fail "postrm purge failed"
[ ! -e "$target/var/log/brevora" ] || fail "purge left /var/log/brevora"
[ -f "$target/var/lib/Tolvane/Brevora/Brevora.xml" ] || fail "purge removed the rule files"
echo "   purge removes the log folder and keeps /var/lib/Tolvane/Brevora"

echo "== running the unpacked programs"
version_text=$("$root/usr/bin/brevora" --version) || fail "brevora --version failed"
echo "   $version_text"
[[ $version_text == Brevora\ * ]] || fail "unexpected version text: $version_text"
# The program writes major.minor.release (build): the package's 1.0.0.1 is "1.0.0 (1)".
[[ $version_text == *"${version%.*} (${version##*.})"* ]] ||
    fail "the package's version $version is not the program's: $version_text"

# One rule that runs every hour: the plan lists it for each of the next 24 hours,
# as one line for the whole series.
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
runs=$(sed -n 's/.*  Hourly, then every 60 minute(s) until .* (\([0-9]*\) runs)$/\1/p' <<<"$plan")
runs=${runs:-0}
[ "$runs" -ge 24 ] && [ "$runs" -le 25 ] || fail "the hourly rule is planned $runs times, not 24"
rm "$BREVORA_COMMON_DATA_DIR/Tolvane/Brevora/Brevora.xml"
"$root/usr/bin/brevora-activation-emulator" --help >/dev/null || fail "the emulator does not start"

# The demo as installed: the servers from /usr/share/brevora/demo, the emulator beside it.
demo=$("$root/usr/bin/brevora" demo 2>&1) || fail "brevora demo failed: $demo"
grep -q "^DEMO-4711-0815-2026" <<<"$demo" || fail "the demo printed no answer with the keys: $demo"
echo "   brevora demo: the answer mail arrived"
demo=$("$root/usr/bin/brevora" demo --oauth 2>&1) || fail "brevora demo --oauth failed: $demo"
grep -q "^DEMO-4711-0815-2026" <<<"$demo" || fail "the OAuth 2.0 demo printed no answer with the keys: $demo"
echo "   brevora demo --oauth: the answer mail arrived, both log-ins by token"

echo "== the systemd units"
unit_folder=$root/lib/systemd/system
service=$unit_folder/brevora-relay.service
once=$unit_folder/brevora-relay-once.service
for unit in "$service" "$once"; do
    for line in "User=brevora" "StateDirectory=Tolvane/Brevora" "LogsDirectory=brevora" \
        "UMask=0077" "ProtectSystem=strict" "ProtectHome=yes" "CapabilityBoundingSet=" \
        "SystemCallFilter=@system-service" "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6"; do
        grep -qxF "$line" "$unit" || fail "$(basename "$unit") lacks \"$line\""
    done
done
for line in "Type=notify" "ExecStart=/usr/bin/brevora serve" "ExecReload=/bin/kill -HUP \$MAINPID" \
    "WatchdogSec=900" "Restart=on-failure" "Conflicts=brevora-relay-once.timer brevora-relay-once.service"; do
    grep -qxF "$line" "$service" || fail "brevora-relay.service lacks \"$line\""
done
grep -qxF "ExecStart=/usr/bin/brevora serve --once" "$once" ||
    fail "brevora-relay-once.service does not run 'brevora serve --once'"
grep -qxF "Conflicts=brevora-relay.service" "$unit_folder/brevora-relay-once.timer" ||
    fail "the timer does not exclude the long-running relay"

# The units name /usr/bin/brevora, which is not installed here: the checks read
# copies that name the unpacked program instead, and find the man pages in the scratch root.
units=$scratch/units
mkdir -p "$units"
for unit in "$unit_folder"/*; do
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
for unit in brevora-relay.service brevora-relay-once.service; do
    if ! systemd-analyze security --offline=true --threshold=25 "$units/$unit" >"$scratch/security.log" 2>&1; then
        cat "$scratch/security.log" >&2
        fail "$unit rates worse than 2.5"
    fi
    echo "   $(grep "Overall exposure" "$scratch/security.log")"
done
echo "== the packages are sound"
