# Sourced by the scripts that start the program under a virtual display:
# fresh_registry NAME makes $SANDBOX/NAME.reg the registry, with the
# program's modules of $BUILD registered in it.
fresh_registry() {
    export ORVANE_REGISTRY="$SANDBOX/$1.reg"
    rm -f "$ORVANE_REGISTRY"
    local module
    for module in engine/tapline/libtapline.so servers/capturehub/libcapturehub.so \
                  servers/forkline/libforkline.so servers/asfcatch/libasfcatch.so servers/pcmsink/libpcmsink.so \
                  servers/tagprobe/libtagprobe.so analyzer/libpagetools.so controls/vectorstage/libvectorstage.so \
                  controls/tonepanel/libtonepanel.so controls/streameditor/libcutdesk.so; do
        "$BUILD/platform/com/regsvr/regsvr" -s "$BUILD/$module" >/dev/null
    done
}
