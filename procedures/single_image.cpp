#include "procedures/single_image.h"

// Stand-in until the single-image update is written: fails.
int UPDATE_LoadImage(UPDATE_REQUEST_S *pstReq)
{
    (void)pstReq;
    return -1;
}
