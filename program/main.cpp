// The program Orvane: an Internet radio player and recorder. Here the shell
// meets the views that plug into it.
#include "app/program_main.h"
#include "program/plug_views.h"

int main(int argc, char** argv) { return RunOrvane(argc, argv, PlugViews, PrepareViews); }
