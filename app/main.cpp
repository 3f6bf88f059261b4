#include "app/Program.h"

int main(int, char** argv)
{
    return vrex::runProgram(argv[0]);
}
