// The table of the store's databases that the store's tests run against: each such test is
// written once and runs on SQLite and on PostgreSQL (a fresh database of the test
// program's throwaway cluster). The PostgreSQL runs carry "PostgreSQL" in their names, so
// ctest runs them together, on one cluster.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "postgres_cluster.h"
#include "store.h"

namespace mv::server::test {

enum class Backend { SQLite, PostgreSQL };

inline const Backend kBackends[] = {Backend::SQLite, Backend::PostgreSQL};

// Where a test's store keeps what it holds, its own folder being `data`.
inline StoreConfig ConfigFor(Backend backend, const std::filesystem::path& data) {
    if (backend == Backend::SQLite)
        return {data, {}, {}};
    return {data, PostgresCluster::Get().NewDatabase(), {}};
}

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::SQLite ? "SQLite" : "PostgreSQL";
}

}  // namespace mv::server::test

// Runs the parameterized suite `suite` on every database of the table.
#define MV_ON_EVERY_BACKEND(suite)                                                                \
    INSTANTIATE_TEST_SUITE_P(Backends, suite, ::testing::ValuesIn(::mv::server::test::kBackends), \
                             ::mv::server::test::BackendName)
