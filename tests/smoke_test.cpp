#include "testutil.h"

#include <gtest/gtest.h>

TEST(Smoke, BannerOnWrongArgumentCount)
{
    std::string dir = MakeTempDir();
    RunResult r = RunVorlan(dir, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Presione una tecla para continuar ...\n"), std::string::npos);
}
