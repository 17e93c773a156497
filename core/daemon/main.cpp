#include "core/Log.h"

int main(int, char **)
{
    return 0;
}
