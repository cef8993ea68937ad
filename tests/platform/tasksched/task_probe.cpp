// Stands in for the program in timer tests: writes its working folder and
// arguments, one per line, to the file named by ORVANE_PROBE_OUT.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

int main(int argc, char** argv)
{
    const char* out = std::getenv("ORVANE_PROBE_OUT");
    if (!out)
        return 2;
    FILE* file = std::fopen(out, "w");
    if (!file)
        return 3;
    char cwd[4096];
    std::fprintf(file, "%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, "%s\n", argv[i]);
    return std::fclose(file) == 0 ? 0 : 4;
}
