// The application's entry point: the start with its real collaborators.

#include "dashboard/dashboard_application.h"

int main(int argc, char* argv[]) { return zorva_pj_dashboard_prototype::run_dashboard_application(argc, argv); }
