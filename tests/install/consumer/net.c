/* A C program over the installed network-camera library: lists the cameras it sees. Prints
 * "network cameras <n>"; exit 0 when at least one is listed. */
#include <quendelnet.h>
#include <stdio.h>

int main(void)
{
    static KorvnetDevice records[64];
    int n;
    Korvnet_Init(NULL, NULL);
    n = Korvnet_Enum(records, 64);
    printf("network cameras %d\n", n);
    Korvnet_Fini();
    return n > 0 ? 0 : 1;
}
