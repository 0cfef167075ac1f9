#include "procedures/update_worker.h"

#include "retrieval/download_stat.h"

// Stand-in until the package update is written: reports a general failure, so the
// supervisor's failure path runs.
int UPDATE_LoadUpdate(UPDATE_REQUEST_S *pstReq)
{
    (void)pstReq;
    UPDATE_ReportFail(-1);
    return -1;
}
