// SPDX-License-Identifier: Apache-2.0
#include "pkg_device_check.h"

#include "base/update_request.h"
#include "package/compat.h"
#include "plan/install_plan.h"
#include "plan/plan_check.h"

std::string PKG_DeviceRefusal(const PKG_DEVICE_CHECK_S &stCheck, bool *pbForced)
{
    // The first process checks the run it hands over (with the hand-over bit), the
    // package's updater the direct installation it then makes (without it).
    *pbForced = false;
    // A board without a partition table cannot select its profile: no updater runs there,
    // and there is no check to make.
    if (stCheck.pstProfile->pstPartition == nullptr) {
        return std::string();
    }
    const uint32_t ulAll = UPDATE_BoardAllBits(*stCheck.pstProfile);
    const uint32_t aulTypes[] = {ulAll | UPDATE_TYPE_UPDATE, ulAll};
    const PLAN_FILE_S stFile = {stCheck.ullSize, stCheck.fd, stCheck.stMachine};
    for (bool bForced : {false, true}) {
        if (bForced && !stCheck.bForcedUboot) {
            break;
        }
        for (uint32_t ulType : aulTypes) {
            PLAN_REQUEST_S stReq = {};
            stReq.ulType = ulType;
            stReq.pstProfile = stCheck.pstProfile;
            stReq.pstTable = stCheck.pstTable;
            stReq.ulFileNum = stCheck.ulEntries;
            stReq.bForceUboot = bForced;
            stReq.pszSource = "";
            UPDATE_PLAN_S stPlan;
            UPDATE_MakePlan(&stReq, &stPlan);
            std::string strWhy;
            if (UPDATE_CheckPlan(&stPlan, &stFile, &strWhy) != 0) {
                while (!strWhy.empty() && strWhy.back() == '\n') {
                    strWhy.pop_back();
                }
                *pbForced = bForced;
                return strWhy.empty() ? "refused" : strWhy;
            }
        }
    }
    *pbForced = false;
    return std::string();
}

bool PKG_MayForceUboot(const std::string &strVersionText)
{
    PACKAGE_VERSION_S stVersion = {};
    UPDATE_SplitVersion(strVersionText.c_str(), &stVersion);
    return UPDATE_ImageMayForceUboot(stVersion.szPubVersion);
}
