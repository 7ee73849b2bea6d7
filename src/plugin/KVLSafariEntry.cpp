// The entry points of the bundle's shared library; everything else in it is hidden.
#include "plugin/MVPluginInterface.h"

#define KV_EXPORT __attribute__((visibility("default")))

extern "C" {

KV_EXPORT int KVLSafariInterfaceVersion() {
    return kv::kPluginBundleInterfaceVersion;
}

KV_EXPORT kv::PluginBundleInterface* KVLSafariPrincipalObject() {
    return new kv::MVPluginInterface();
}

} // extern "C"
