// Program entry of the update executable.
#include "frontend/update_main.h"

int main(int argc, char **argv)
{
    return UPDATE_Main(argc, argv);
}
