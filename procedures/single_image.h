// SPDX-License-Identifier: Apache-2.0
// The single-image update ("-debug"): one bare image fetched by TFTP or FTP and written
// to its partition, run by the supervisor in the main thread.
#ifndef PROCEDURES_SINGLE_IMAGE_H
#define PROCEDURES_SINGLE_IMAGE_H

#include "base/update_request.h"

// Performs the single-image update of the request. 0, or the failure code.
int UPDATE_LoadImage(UPDATE_REQUEST_S *pstReq);

#endif
