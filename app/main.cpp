// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"

// Hands the command line to runTavrel, whose result becomes the exit status.
int main(int argc, char** argv)
{
    return runTavrel(argc, argv);
}
