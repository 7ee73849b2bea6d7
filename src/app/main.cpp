#include "app/AppMain.h"

int main(int argc, char** argv) {
    return kv::runKevrolin(argc, argv);
}
