// Hand-written members of VTIReportDefinition (declared in model/tables/members.tsv).
#include "model/VTIReportDefinition.h"

ScheduleData VTIReportDefinition::scheduleData() const
{
    return scheduleOf(*this);
}
