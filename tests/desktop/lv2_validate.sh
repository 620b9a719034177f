#!/usr/bin/env bash
# The LV2 bundle passes lv2_validate (sord_validate against the LV2 schemas).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
need lv2_validate sord_validate
out=$(LV2_PATH=$(dirname "$LV2_BUNDLE") lv2_validate "$LV2_BUNDLE"/*.ttl 2>&1) || {
    echo "$out" | grep -v '^Skipping'
    fail "lv2_validate reported errors"
}
echo "$out" | grep -v '^Skipping'
if echo "$out" | grep -qi '^warning'; then
    fail "lv2_validate reported warnings"
fi
echo "ok: lv2_validate passes"
