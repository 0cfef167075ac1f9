// SPDX-License-Identifier: Apache-2.0
#include "pkg_device_check.h"

#include "base/update_request.h"
#include "package/compat.h"
#include "pkg_cli.h"
#include "plan/install_plan.h"
#include "plan/plan_check.h"

namespace {

// The device's refusal line (without its newline) of one run, or an empty text.
std::string RunRefusal(const PKG_DEVICE_CHECK_S &stCheck, uint32_t ulType, bool bForced)
{
    const PKG_VIEW_S &stView = *stCheck.pstView;
    PLAN_REQUEST_S stReq = {};
    stReq.ulType = ulType;
    stReq.pstProfile = stCheck.pstProfile;
    stReq.pstTable = stView.entries.data();
    stReq.ulFileNum = static_cast<uint32_t>(stView.entries.size());
    stReq.bForceUboot = bForced;
    stReq.pszSource = "";
    UPDATE_PLAN_S stPlan;
    UPDATE_MakePlan(&stReq, &stPlan);
    const PLAN_FILE_S stFile = {stView.ullSize, stCheck.fd, stCheck.stMachine};
    std::string strWhy;
    if (UPDATE_CheckPlan(&stPlan, &stFile, &strWhy) == 0) {
        return std::string();
    }
    while (!strWhy.empty() && strWhy.back() == '\n') {
        strWhy.pop_back();
    }
    return strWhy.empty() ? "refused" : strWhy;
}

// Whether the package's version lets the device force the boot-loader step.
bool MayForceUboot(const std::string &strVersionText)
{
    PACKAGE_VERSION_S stVersion = {};
    UPDATE_SplitVersion(strVersionText.c_str(), &stVersion);
    return UPDATE_ImageMayForceUboot(stVersion.szPubVersion);
}

}  // namespace

PKG_DEVICE_VERDICT_S PKG_CheckOnDevice(const PKG_DEVICE_CHECK_S &stCheck)
{
    PKG_DEVICE_VERDICT_S stVerdict;
    // A board without a partition table cannot select its profile: no updater runs there,
    // and there is no check to make.
    if (stCheck.pstProfile->pstPartition == nullptr) {
        return stVerdict;
    }
    // The first process checks the run it hands over (with the hand-over bit), the
    // package's updater the direct installation it then makes (without it); then the same
    // with the forced boot loader, where an installed version can force it.
    const uint32_t ulAll = UPDATE_BoardAllBits(*stCheck.pstProfile);
    const bool bMayForce = stCheck.bInstalledVersion && MayForceUboot(stCheck.pstView->strVersion);
    for (bool bForced : {false, true}) {
        if (bForced && !bMayForce) {
            break;
        }
        for (uint32_t ulType : {ulAll | UPDATE_TYPE_UPDATE, ulAll}) {
            stVerdict.strLine = RunRefusal(stCheck, ulType, bForced);
            if (!stVerdict.strLine.empty()) {
                stVerdict.strText =
                    PKG_Format("devices of board %u%s refuse the package: %s", stCheck.ulBoard,
                               bForced ? " that force the boot loader step (by their installed version)" : "",
                               PKG_Printable(stVerdict.strLine).c_str());
                return stVerdict;
            }
        }
    }
    return stVerdict;
}
