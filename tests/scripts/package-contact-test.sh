#!/usr/bin/env bash
# The maintainer given to scripts/package reaches CMake once, exactly as given.
set -u
. "$(dirname "$0")/../../scripts/package-contact.sh"
failed=0
check() { # name, expected argument; QUILLET_PACKAGE_CONTACT as the case sets it
    local got
    got=$(quillet_contact_arg)
    if [ "$got" != "$2" ]; then
        echo "FAIL $1: got [$got], expected [$2]"
        failed=1
    else
        echo "ok   $1"
    fi
}
for contact in 'A <a@example.org>' 'Мария Иванова <maria@example.org>' 'Q "quoted" $HOME `id` <q@example.org>'; do
    QUILLET_PACKAGE_CONTACT=$contact check "$contact" "-DQUILLET_PACKAGE_CONTACT=$contact"
done
QUILLET_PACKAGE_CONTACT= check "empty" "-UQUILLET_PACKAGE_CONTACT"
(unset QUILLET_PACKAGE_CONTACT; check "unset" "-UQUILLET_PACKAGE_CONTACT") || failed=1
exit $failed
