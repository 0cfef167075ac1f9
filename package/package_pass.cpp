// SPDX-License-Identifier: Apache-2.0
// The read pass: the calling thread reads each block once into a free buffer of a small
// ring, adds it to the CRC in file order and queues it; the hashing threads take queued
// blocks and leave each hash in the block's slot, where the reading thread collects it
// into the list of block hashes before it reuses the buffer. The digest is folded from
// that list at the end. The threads touch nothing but the ring under its mutex and the
// block they hash; they log nothing.
#include "package/package_pass.h"

#include "base/block_io.h"
#include "base/update_error.h"
#include "package/container.h"
#include "package/crc.h"
#include "update_config.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr unsigned int SLOTS_PER_THREAD = 2;  // one being hashed, one waiting
constexpr unsigned int MAX_SLOTS = UPDATE_PASS_MAX_THREADS * SLOTS_PER_THREAD;
constexpr size_t THREAD_STACK = 256 * 1024;

static_assert(UPDATE_BLOCK_SIZE >= IMAGE_DIGSIG_OFFSET + IMAGE_DIGSIG_SIZE, "the area lies in the first block");

enum class SLOT_STATE_E { FREE, QUEUED, HASHING, HASHED };

struct SLOT_S {
    unsigned char *pucBuf = nullptr;
    size_t ulLen = 0;
    size_t ulIndex = 0;  // block number in the file
    SLOT_STATE_E eState = SLOT_STATE_E::FREE;
    int lRet = 0;
    unsigned char aucHash[UPDATE_DIGEST_SIZE] = {};
};

// The block hashes in file order, grown by the reading thread only.
struct HASH_LIST_S {
    HeapBuffer<unsigned char> pucHashes;
    size_t ulCapacity = 0;  // in blocks
    size_t ulCount = 0;
};

int StoreHash(HASH_LIST_S *pstList, size_t ulIndex, const unsigned char *pucHash)
{
    if (ulIndex >= pstList->ulCapacity) {
        size_t ulNew = pstList->ulCapacity < 16 ? 16 : pstList->ulCapacity * 2;
        while (ulNew <= ulIndex) {
            ulNew *= 2;
        }
        void *p = realloc(pstList->pucHashes.get(), ulNew * UPDATE_DIGEST_SIZE);
        if (p == nullptr) {
            return UPDATE_ERR_NO_MEMORY;
        }
        (void)pstList->pucHashes.release();
        pstList->pucHashes.reset(static_cast<unsigned char *>(p));
        pstList->ulCapacity = ulNew;
    }
    memcpy(pstList->pucHashes.get() + ulIndex * UPDATE_DIGEST_SIZE, pucHash, UPDATE_DIGEST_SIZE);
    if (ulIndex + 1 > pstList->ulCount) {
        pstList->ulCount = ulIndex + 1;
    }
    return 0;
}

// The ring shared by the reading thread and the hashing threads.
struct RING_S {
    pthread_mutex_t stMutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t stQueued = PTHREAD_COND_INITIALIZER;  // a block was queued, or stop
    pthread_cond_t stHashed = PTHREAD_COND_INITIALIZER;  // a block was hashed
    SLOT_S astSlot[MAX_SLOTS];
    unsigned int ulSlots = 0;
    unsigned int aulQueue[MAX_SLOTS] = {};  // slot numbers, oldest first
    unsigned int ulQueueHead = 0;
    unsigned int ulQueued = 0;
    bool bStop = false;
    pthread_t astThread[UPDATE_PASS_MAX_THREADS];
    unsigned int ulStarted = 0;
    HeapBuffer<unsigned char> pucBuffers;

    ~RING_S()
    {
        pthread_cond_destroy(&stHashed);
        pthread_cond_destroy(&stQueued);
        pthread_mutex_destroy(&stMutex);
    }
};

void *HashThread(void *pArg)
{
    RING_S *pstRing = static_cast<RING_S *>(pArg);
    pthread_mutex_lock(&pstRing->stMutex);
    for (;;) {
        while (!pstRing->bStop && pstRing->ulQueued == 0) {
            pthread_cond_wait(&pstRing->stQueued, &pstRing->stMutex);
        }
        if (pstRing->bStop) {
            break;
        }
        SLOT_S *pstSlot = &pstRing->astSlot[pstRing->aulQueue[pstRing->ulQueueHead]];
        pstRing->ulQueueHead = (pstRing->ulQueueHead + 1) % pstRing->ulSlots;
        --pstRing->ulQueued;
        pstSlot->eState = SLOT_STATE_E::HASHING;
        pthread_mutex_unlock(&pstRing->stMutex);
        int lRet = UPDATE_Sha256(pstSlot->pucBuf, pstSlot->ulLen, pstSlot->aucHash);
        pthread_mutex_lock(&pstRing->stMutex);
        pstSlot->lRet = lRet;
        pstSlot->eState = SLOT_STATE_E::HASHED;
        pthread_cond_signal(&pstRing->stHashed);
    }
    pthread_mutex_unlock(&pstRing->stMutex);
    return nullptr;
}

void StopThreads(RING_S *pstRing)
{
    pthread_mutex_lock(&pstRing->stMutex);
    pstRing->bStop = true;
    pthread_cond_broadcast(&pstRing->stQueued);
    pthread_mutex_unlock(&pstRing->stMutex);
    for (unsigned int i = 0; i < pstRing->ulStarted; ++i) {
        pthread_join(pstRing->astThread[i], nullptr);
    }
    pstRing->ulStarted = 0;
}

// Buffers and threads for ulThreads hashing threads; false (nothing left running) when
// either cannot be had. The threads block every signal: signals stay with the threads
// the program made.
bool StartThreads(RING_S *pstRing, unsigned int ulThreads)
{
    pstRing->ulSlots = ulThreads * SLOTS_PER_THREAD;
    pstRing->pucBuffers = UPDATE_AllocBuffer(static_cast<size_t>(pstRing->ulSlots) * UPDATE_BLOCK_SIZE);
    if (!pstRing->pucBuffers) {
        return false;
    }
    for (unsigned int i = 0; i < pstRing->ulSlots; ++i) {
        pstRing->astSlot[i].pucBuf = pstRing->pucBuffers.get() + static_cast<size_t>(i) * UPDATE_BLOCK_SIZE;
    }
    pthread_attr_t stAttr;
    if (pthread_attr_init(&stAttr) != 0) {
        pstRing->pucBuffers.reset();
        return false;
    }
    size_t ulStack = THREAD_STACK > static_cast<size_t>(PTHREAD_STACK_MIN) ? THREAD_STACK : PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&stAttr, ulStack);
    sigset_t stAll;
    sigset_t stOld;
    sigfillset(&stAll);
    pthread_sigmask(SIG_SETMASK, &stAll, &stOld);
    bool bOk = true;
    for (unsigned int i = 0; i < ulThreads && bOk; ++i) {
        bOk = pthread_create(&pstRing->astThread[i], &stAttr, HashThread, pstRing) == 0;
        if (bOk) {
            ++pstRing->ulStarted;
        }
    }
    pthread_sigmask(SIG_SETMASK, &stOld, nullptr);
    pthread_attr_destroy(&stAttr);
    if (!bOk) {
        StopThreads(pstRing);
        pstRing->pucBuffers.reset();  // the single-thread pass needs the memory
    }
    return bOk;
}

// Takes a hashed slot's result into the list and frees the slot. Called with the mutex.
int CollectSlot(SLOT_S *pstSlot, HASH_LIST_S *pstList)
{
    int lRet = pstSlot->lRet != 0 ? UPDATE_ERR_GENERAL : StoreHash(pstList, pstSlot->ulIndex, pstSlot->aucHash);
    pstSlot->eState = SLOT_STATE_E::FREE;
    return lRet;
}

// A free slot for the next block, collecting hashed ones on the way; null with *plRet
// set when a collected block failed.
SLOT_S *AcquireSlot(RING_S *pstRing, HASH_LIST_S *pstList, int *plRet)
{
    SLOT_S *pstFree = nullptr;
    pthread_mutex_lock(&pstRing->stMutex);
    while (pstFree == nullptr && *plRet == 0) {
        for (unsigned int i = 0; i < pstRing->ulSlots; ++i) {
            SLOT_S *pstSlot = &pstRing->astSlot[i];
            if (pstSlot->eState == SLOT_STATE_E::HASHED && *plRet == 0) {
                *plRet = CollectSlot(pstSlot, pstList);
            }
            if (pstSlot->eState == SLOT_STATE_E::FREE && pstFree == nullptr) {
                pstFree = pstSlot;
            }
        }
        if (pstFree == nullptr && *plRet == 0) {
            pthread_cond_wait(&pstRing->stHashed, &pstRing->stMutex);
        }
    }
    pthread_mutex_unlock(&pstRing->stMutex);
    return *plRet == 0 ? pstFree : nullptr;
}

void QueueSlot(RING_S *pstRing, SLOT_S *pstSlot)
{
    pthread_mutex_lock(&pstRing->stMutex);
    pstSlot->eState = SLOT_STATE_E::QUEUED;
    unsigned int ulSlot = static_cast<unsigned int>(pstSlot - pstRing->astSlot);
    pstRing->aulQueue[(pstRing->ulQueueHead + pstRing->ulQueued) % pstRing->ulSlots] = ulSlot;
    ++pstRing->ulQueued;
    pthread_cond_signal(&pstRing->stQueued);
    pthread_mutex_unlock(&pstRing->stMutex);
}

// Waits until every queued block is hashed and collects them all.
int DrainRing(RING_S *pstRing, HASH_LIST_S *pstList)
{
    int lRet = 0;
    pthread_mutex_lock(&pstRing->stMutex);
    for (;;) {
        bool bPending = false;
        for (unsigned int i = 0; i < pstRing->ulSlots; ++i) {
            SLOT_S *pstSlot = &pstRing->astSlot[i];
            if (pstSlot->eState == SLOT_STATE_E::HASHED) {
                int lSlotRet = CollectSlot(pstSlot, pstList);
                lRet = lRet != 0 ? lRet : lSlotRet;
            } else if (pstSlot->eState != SLOT_STATE_E::FREE) {
                bPending = true;
            }
        }
        if (!bPending) {
            break;
        }
        pthread_cond_wait(&pstRing->stHashed, &pstRing->stMutex);
    }
    pthread_mutex_unlock(&pstRing->stMutex);
    return lRet;
}

// The plain SHA-256 streams of a pass: the whole file's and one per range.
struct PLAIN_HASHES_S {
    Sha256Stream pstFile;
    std::vector<Sha256Stream> ranges;
};

int BeginPlainHashes(const UPDATE_PASS_S &stPass, PLAIN_HASHES_S *pstPlain)
{
    if (stPass.bFileSha256 && !(pstPlain->pstFile = UPDATE_Sha256Begin())) {
        return UPDATE_ERR_NO_MEMORY;
    }
    for (size_t i = 0; i < stPass.ranges.size(); ++i) {
        pstPlain->ranges.push_back(UPDATE_Sha256Begin());
        if (!pstPlain->ranges.back()) {
            return UPDATE_ERR_NO_MEMORY;
        }
    }
    return 0;
}

// Adds the block at ullOffset to the streams whose bytes it holds.
int AddPlainHashes(const UPDATE_PASS_S &stPass, PLAIN_HASHES_S *pstPlain, unsigned long long ullOffset,
                   const unsigned char *pucBlock, size_t ulLen)
{
    int lRet = 0;
    if (pstPlain->pstFile) {
        lRet = UPDATE_Sha256Add(pstPlain->pstFile.get(), pucBlock, ulLen);
    }
    unsigned long long ullEnd = ullOffset + ulLen;
    for (size_t i = 0; lRet == 0 && i < stPass.ranges.size(); ++i) {
        const UPDATE_PASS_RANGE_S &stRange = stPass.ranges[i];
        unsigned long long ullFrom = stRange.ullOffset > ullOffset ? stRange.ullOffset : ullOffset;
        unsigned long long ullRangeEnd = stRange.ullOffset + stRange.ullLength;
        unsigned long long ullTo = ullRangeEnd < ullEnd ? ullRangeEnd : ullEnd;
        if (ullFrom < ullTo) {
            lRet = UPDATE_Sha256Add(pstPlain->ranges[i].get(), pucBlock + (ullFrom - ullOffset),
                                    static_cast<size_t>(ullTo - ullFrom));
        }
    }
    return lRet;
}

// The results once the file was read to ullBytes.
int EndPlainHashes(UPDATE_PASS_S *pstPass, PLAIN_HASHES_S *pstPlain, unsigned long long ullBytes)
{
    if (pstPlain->pstFile && UPDATE_Sha256End(pstPlain->pstFile.get(), pstPass->aucFileSha256) != 0) {
        return UPDATE_ERR_GENERAL;
    }
    for (size_t i = 0; i < pstPass->ranges.size(); ++i) {
        UPDATE_PASS_RANGE_S &stRange = pstPass->ranges[i];
        stRange.bWhole = stRange.ullOffset + stRange.ullLength <= ullBytes;
        if (stRange.bWhole && UPDATE_Sha256End(pstPlain->ranges[i].get(), stRange.aucSha256) != 0) {
            return UPDATE_ERR_GENERAL;
        }
    }
    return 0;
}

// The reading loop. With pstRing the blocks go to the hashing threads; without it they
// are hashed here, through the one buffer pucBuf.
int ReadBlocks(int fd, UPDATE_PASS_S *pstPass, RING_S *pstRing, unsigned char *pucBuf, HASH_LIST_S *pstList)
{
    PLAIN_HASHES_S stPlain;
    int lRet = BeginPlainHashes(*pstPass, &stPlain);
    if (lRet != 0) {
        return lRet;
    }
    bool bFromStart = pstPass->bDigest || pstPass->bFileSha256 || !pstPass->ranges.empty();
    unsigned long long ullOffset = bFromStart ? 0 : IMAGE_HEAD_SIZE;
    if (lseek(fd, static_cast<off_t>(ullOffset), SEEK_SET) < 0) {
        puts("lseek packet file failed!");
        return UPDATE_ERR_SEEK;
    }
    unsigned int ulCrc = UPDATE_CRC_INIT;
    SLOT_S stOwn;
    stOwn.pucBuf = pucBuf;
    for (size_t ulIndex = 0;; ++ulIndex) {
        SLOT_S *pstSlot = pstRing != nullptr ? AcquireSlot(pstRing, pstList, &lRet) : &stOwn;
        if (pstSlot == nullptr) {
            return lRet;
        }
        long lRead = UPDATE_ReadFull(fd, pstSlot->pucBuf, UPDATE_BLOCK_SIZE);
        if (lRead < 0) {
            puts("read head file failed!");
            return UPDATE_ERR_READ;
        }
        if (lRead == 0) {
            break;
        }
        size_t ulLen = static_cast<size_t>(lRead);
        if (pstPass->bCrc) {
            size_t ulFrom = ullOffset >= IMAGE_HEAD_SIZE ? 0 : IMAGE_HEAD_SIZE - static_cast<size_t>(ullOffset);
            if (ulFrom < ulLen) {
                ulCrc = UPDATE_CrcStep(pstSlot->pucBuf + ulFrom, ulLen - ulFrom, ulCrc);
            }
        }
        // Before the signature area is masked for the digest.
        lRet = AddPlainHashes(*pstPass, &stPlain, ullOffset, pstSlot->pucBuf, ulLen);
        if (lRet != 0) {
            return lRet;
        }
        if (pstPass->bDigest) {
            if (ulIndex == 0 && pstPass->bMaskDigSig && ulLen > IMAGE_DIGSIG_OFFSET) {
                size_t ulEnd = ulLen < IMAGE_DIGSIG_OFFSET + IMAGE_DIGSIG_SIZE ? ulLen
                                                                               : IMAGE_DIGSIG_OFFSET + IMAGE_DIGSIG_SIZE;
                memset(pstSlot->pucBuf + IMAGE_DIGSIG_OFFSET, 0, ulEnd - IMAGE_DIGSIG_OFFSET);
            }
            pstSlot->ulLen = ulLen;
            pstSlot->ulIndex = ulIndex;
            if (pstRing != nullptr) {
                QueueSlot(pstRing, pstSlot);
            } else {
                if (UPDATE_Sha256(pstSlot->pucBuf, ulLen, pstSlot->aucHash) != 0) {
                    return UPDATE_ERR_GENERAL;
                }
                lRet = StoreHash(pstList, ulIndex, pstSlot->aucHash);
                if (lRet != 0) {
                    return lRet;
                }
            }
        }
        ullOffset += ulLen;
        if (ulLen < UPDATE_BLOCK_SIZE) {
            break;  // the end of the file
        }
    }
    if (pstRing != nullptr) {
        lRet = DrainRing(pstRing, pstList);
        if (lRet != 0) {
            return lRet;
        }
    }
    pstPass->ulCrc = ulCrc;
    pstPass->ullBytes = ullOffset;
    return EndPlainHashes(pstPass, &stPlain, ullOffset);
}

}  // namespace

unsigned int UPDATE_PassThreads(void)
{
    cpu_set_t stSet;
    CPU_ZERO(&stSet);
    if (sched_getaffinity(0, sizeof(stSet), &stSet) != 0) {
        return 1;
    }
    unsigned int ulCpus = 0;
    for (int i = 0; i < CPU_SETSIZE && ulCpus < UPDATE_PASS_MAX_THREADS; ++i) {
        if (CPU_ISSET(i, &stSet)) {
            ++ulCpus;
        }
    }
    return ulCpus == 0 ? 1 : ulCpus;
}

int UPDATE_ReadPass(int fd, UPDATE_PASS_S *pstPass)
{
    unsigned int ulThreads = pstPass->ulThreads != 0 ? pstPass->ulThreads : UPDATE_PassThreads();
    if (ulThreads > UPDATE_PASS_MAX_THREADS) {
        ulThreads = UPDATE_PASS_MAX_THREADS;
    }
    HASH_LIST_S stList;
    if (pstPass->bDigest) {
        // Room for the blocks the file holds now; the list grows if it grows.
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_size > 0) {
            unsigned long long ullBlocks =
                (static_cast<unsigned long long>(st.st_size) + UPDATE_BLOCK_SIZE - 1) / UPDATE_BLOCK_SIZE;
            if (ullBlocks <= SIZE_MAX / UPDATE_DIGEST_SIZE) {
                stList.pucHashes = UPDATE_AllocBuffer(static_cast<size_t>(ullBlocks) * UPDATE_DIGEST_SIZE);
                stList.ulCapacity = stList.pucHashes ? static_cast<size_t>(ullBlocks) : 0;
            }
        }
    }
    int lRet;
    RING_S stRing;
    if (pstPass->bDigest && ulThreads > 1 && StartThreads(&stRing, ulThreads)) {
        lRet = ReadBlocks(fd, pstPass, &stRing, nullptr, &stList);
        StopThreads(&stRing);
    } else {
        HeapBuffer<> pucBuf = UPDATE_AllocBuffer(UPDATE_BLOCK_SIZE);
        if (!pucBuf) {
            // "memery" is the interface text: do not correct it.
            puts("malloc head memery failed!");
            return UPDATE_ERR_NO_MEMORY;
        }
        lRet = ReadBlocks(fd, pstPass, nullptr, pucBuf.get(), &stList);
    }
    if (lRet != 0) {
        return lRet;
    }
    if (pstPass->bDigest) {
        memset(pstPass->aucDigest, UPDATE_DIGEST_SEED, sizeof(pstPass->aucDigest));
        for (size_t b = 0; b < stList.ulCount; ++b) {
            const unsigned char *pucHash = stList.pucHashes.get() + b * UPDATE_DIGEST_SIZE;
            for (size_t i = 0; i < UPDATE_DIGEST_SIZE; ++i) {
                pstPass->aucDigest[i] ^= static_cast<unsigned char>(pucHash[i] + UPDATE_DIGEST_ADDEND);
            }
        }
        pstPass->pucBlockHashes = std::move(stList.pucHashes);
        pstPass->ulBlockCount = stList.ulCount;
    }
    return 0;
}

int UPDATE_CountCrc(int fd, unsigned int *pulCrc)
{
    UPDATE_PASS_S stPass;
    stPass.bCrc = true;
    int lRet = UPDATE_ReadPass(fd, &stPass);
    if (lRet == 0) {
        *pulCrc = stPass.ulCrc;
    }
    return lRet;
}
