# Shared by scripts/run and scripts/test: installs the Debian packages that are missing.
# Usage: . scripts/deps.sh; quillet_install_deps [extra packages...]
QUILLET_PACKAGES="build-essential cmake ninja-build pkg-config qt6-base-dev qt6-svg-dev qt6-tools-dev qt6-tools-dev-tools
 qt6-l10n-tools qcoro-qt6-dev libssl3 nlohmann-json3-dev libsimdjson-dev qtkeychain-qt6-dev zlib1g-dev qt6-translations-l10n
 fonts-dejavu-core fonts-noto-color-emoji qt6-qpa-plugins libxcb1-dev qt6-image-formats-plugins libsource-highlight-dev
 libsource-highlight-common libmd4c-dev"
QUILLET_TEST_PACKAGES="googletest libgtest-dev qt6-httpserver-dev qt6-base-private-dev gnome-keyring dbus dbus-user-session
 libsecret-tools clang-format openssl xvfb libxtst-dev libx11-dev libxcb1-dev"
# The sync engine two machines' chat files are kept in step by, in the test of that.
QUILLET_TEST_PACKAGES="$QUILLET_TEST_PACKAGES syncthing"

quillet_install_deps() {
    local wanted="$QUILLET_PACKAGES $*" missing=""
    for p in $wanted; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
            missing="$missing $p"
        fi
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" = 0 ]; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends $missing
    else
        echo "Missing packages. Install them with:"
        echo "  sudo apt-get install -y$missing"
        return 1
    fi
}
