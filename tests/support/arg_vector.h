// SPDX-License-Identifier: Apache-2.0
// The tests' one argument vector: words as main, execv and the option parsers take
// them, kept alive with the holder, their pointers ending with a null one.
#ifndef TESTS_SUPPORT_ARG_VECTOR_H
#define TESTS_SUPPORT_ARG_VECTOR_H

#include <string>
#include <utility>
#include <vector>

class ArgVector {
public:
    explicit ArgVector(std::vector<std::string> vecWords) : m_vecWords(std::move(vecWords))
    {
        for (std::string &strWord : m_vecWords) {
            m_vecPtrs.push_back(&strWord[0]);
        }
        m_vecPtrs.push_back(nullptr);
    }
    // The pointers lead into this holder's words.
    ArgVector(const ArgVector &) = delete;
    ArgVector &operator=(const ArgVector &) = delete;

    int Count() const { return static_cast<int>(m_vecWords.size()); }
    char **Get() { return m_vecPtrs.data(); }
    const std::vector<std::string> &Words() const { return m_vecWords; }

private:
    std::vector<std::string> m_vecWords;
    std::vector<char *> m_vecPtrs;
};

#endif
