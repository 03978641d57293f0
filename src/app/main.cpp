#include "app/Version.h"

#include <cstdio>

int main() {
    std::printf("Halvora %s\n", halvora::app::kShortVersion);
    return 0;
}
