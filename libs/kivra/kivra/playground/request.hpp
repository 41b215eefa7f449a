#pragma once
// What a handler asks of its window's component playground. The record sits with the
// transaction that queues it (kivra/el/playground_request.hpp), so that the playground may build
// on elements and transactions.

#include "kivra/el/playground_request.hpp"
