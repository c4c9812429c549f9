// The program driver: run modes, start-up and shut-down.
#pragma once

int RunEngine(int argc, char** argv);
