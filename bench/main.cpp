/*
 * Runs every linked benchmark and exits with runAndReport's status.
 */
#include "ratio_report.h"

int main(int argc, char** argv)
{
    return kxbench::runAndReport(argc, argv);
}
