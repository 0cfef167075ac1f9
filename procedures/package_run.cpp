// SPDX-License-Identifier: Apache-2.0
#include "procedures/package_run.h"

#include "base/confirm.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "flash/board_profile.h"
#include "package/verify.h"
#include "plan/install_plan.h"
#include "plan/plan_check.h"
#include "procedures/update_clean.h"
#include "retrieval/remote_file.h"

#include <string>

namespace {

// Reads the package's head, fetching the package first.
int ReadHead(const UPDATE_REQUEST_S *pstReq, const PACKAGE_RUN_S *pstRun, RUN_PACKAGE_S *pstPkg)
{
    pstPkg->pszCompatList = UPDATE_AllocBuffer<char>(IMAGE_COMPAT_TEXT_SIZE, true);
    if (!pstPkg->pszCompatList) {
        UPDATE_Log("Failed to alloc compatlist memory.\n");
        return UPDATE_ERR_NO_MEMORY;
    }
    UPDATE_HEAD_READ_S stHead = UPDATE_HeadReadOf(pstReq);
    stHead.pszRemoteFile = pstPkg->szRemoteFile;
    stHead.pszLocalFile = pstPkg->szLocalFile;
    stHead.pszVersion = pstPkg->szVersion;
    stHead.pszCompatList = pstPkg->pszCompatList.get();
    stHead.pucDigest = pstPkg->aucDigest;
    int lRet = UPDATE_GetImageHead(&stHead);
    if (lRet != 0) {
        UPDATE_Log("%s", pstRun->pszHeadFailure);
    }
    return lRet;
}

int ReadTable(RUN_PACKAGE_S *pstPkg)
{
    pstPkg->pstFileStruct.reset(UPDATE_GetFileStruct(pstPkg->szLocalFile, &pstPkg->ulFileNum));
    if (!pstPkg->pstFileStruct) {
        UPDATE_Log("update failed! please try again!\n");
        return UPDATE_ERR_GENERAL;
    }
    return 0;
}

// A request that writes the boot loader itself asks the user first.
int ConfirmBootLoader(const UPDATE_REQUEST_S *pstReq)
{
    if ((pstReq->UpdateType & UPDATE_TYPE_UBOOT) != 0 && (pstReq->UpdateType & UPDATE_TYPE_UPDATE) == 0) {
        UPDATE_Log("warning: it will be a risk to update u-boot!");
        if (UPDATE_Confirm() != 0) {
            UPDATE_Log("\r\nuser quit updating u-boot.bin!\n");
            return UPDATE_ERR_GENERAL;
        }
    }
    return 0;
}

// The package against the device, or the CRC its version text names; the compatibility
// list is not needed afterwards.
int CheckDevice(const UPDATE_REQUEST_S *pstReq, const PACKAGE_RUN_S *pstRun, RUN_PACKAGE_S *pstPkg)
{
    if (!pstRun->bDeviceChecks) {
        pstPkg->ulCrc = UPDATE_VersionCrc(pstPkg->szVersion);
        pstPkg->pszCompatList.reset();
        return 0;
    }
    int lRet = ConfirmBootLoader(pstReq);
    if (lRet != 0) {
        return lRet;
    }
    lRet = UPDATE_CheckUpdateValid(pstReq->ForceFlag, pstReq->CheckFlag, pstReq->UpdateType, pstPkg->szVersion,
                                   pstPkg->pszCompatList.get(), &pstPkg->ulCrc, &pstPkg->stVersion);
    pstPkg->pszCompatList.reset();
    if (lRet != 0) {
        UPDATE_Log("check update valid failed.\n");
    }
    return lRet;
}

// The CRC (compared even when forced) and the signature.
int Verify(const RUN_PACKAGE_S *pstPkg)
{
    UPDATE_VERIFY_S stVerify;
    stVerify.pszPkgPath = pstPkg->szLocalFile;
    stVerify.ulCrc = pstPkg->ulCrc;
    stVerify.pucDigest = pstPkg->aucDigest;
    return UPDATE_VerifyPackage(&stVerify);
}

// The plan of what the run would write, checked against the file and the board; check
// mode shows it once it passed.
int CheckPlan(const UPDATE_REQUEST_S *pstReq, const PACKAGE_RUN_S *pstRun, RUN_PACKAGE_S *pstPkg)
{
    const uint32_t ulType = pstReq->UpdateType | pstRun->usCheckBits;
    const PLAN_REQUEST_S stPlanReq = {ulType,
                                      g_pstBoardProfile,
                                      pstPkg->pstFileStruct.get(),
                                      pstPkg->ulFileNum,
                                      pstRun->bDeviceChecks && UPDATE_PlanForcesUboot(ulType, &pstPkg->stVersion),
                                      pstPkg->szLocalFile};
    UPDATE_MakePlan(&stPlanReq, &pstPkg->stPlan);
    int lRet = UPDATE_CheckPlanFile(&pstPkg->stPlan, pstPkg->szLocalFile);
    if (lRet == 0 && pstReq->CheckFlag == 1) {
        for (const std::string &strLine : UPDATE_PlanLines(&pstPkg->stPlan)) {
            UPDATE_Log("%s", strLine.c_str());
        }
    }
    return lRet;
}

}  // namespace

int UPDATE_FetchAndCheck(const UPDATE_REQUEST_S *pstReq, const PACKAGE_RUN_S *pstRun, RUN_PACKAGE_S *pstPkg)
{
    UPDATE_GetFilePath(pstReq, pstPkg->szRemoteFile, pstPkg->szLocalFile);
    int lRet = ReadHead(pstReq, pstRun, pstPkg);
    if (lRet == 0 && !pstRun->bVerifyFirst) {
        lRet = ReadTable(pstPkg);
    }
    if (lRet == 0) {
        lRet = CheckDevice(pstReq, pstRun, pstPkg);
    }
    if (lRet != 0 || !pstRun->bVerifyHere) {
        return lRet;
    }
    lRet = Verify(pstPkg);
    if (lRet == 0 && pstRun->bVerifyFirst) {
        lRet = ReadTable(pstPkg);
    }
    if (lRet == 0) {
        lRet = CheckPlan(pstReq, pstRun, pstPkg);
    }
    if (lRet != 0 && pstRun->bCleanOnRefusal) {
        UPDATE_CleanTmp();
    }
    return lRet;
}
