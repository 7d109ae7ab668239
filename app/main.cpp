/*
 * Passes the command line to the player's start-up and returns its status.
 */
#include "player/startup/player_app.hpp"

int main(int argc, char** argv) { return quinlet::player::player_main(argc, argv); }
