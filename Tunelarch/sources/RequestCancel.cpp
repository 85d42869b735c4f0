/*
 * Each Scope puts its token in force on its thread and, when it ends, restores the one before, so
 * scopes nest.
 */
#include "sources/RequestCancel.h"

namespace RequestCancel {

namespace {
thread_local Token *current = nullptr;
}

Scope::Scope(std::shared_ptr<Token> token) : m_token(std::move(token)), m_previous(current)
{
    current = m_token.get();
}

Scope::~Scope()
{
    current = m_previous;
}

bool cancelled()
{
    return current && current->isCancelled();
}

} // namespace RequestCancel
