/*
 * Passes the command line to run_app, whose result becomes the exit status.
 */
#include "app.hpp"

int main(int argc, char** argv) { return velmora::run_app(argc, argv); }
