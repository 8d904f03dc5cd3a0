# Shared by scripts/package and its test: the one CMake argument that names the package's
# maintainer. QUILLET_PACKAGE_CONTACT="Name <address>" sets it; unset or empty, the build's
# placeholder comes back (the cached value is dropped).
# Usage: . scripts/package-contact.sh; arg=$(quillet_contact_arg)
quillet_contact_arg() {
    if [ -n "${QUILLET_PACKAGE_CONTACT:-}" ]; then
        printf '%s\n' "-DQUILLET_PACKAGE_CONTACT=$QUILLET_PACKAGE_CONTACT"
    else
        printf '%s\n' "-UQUILLET_PACKAGE_CONTACT"
    fi
}
