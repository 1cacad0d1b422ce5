#include "app/zavelix.h"

namespace zv {

TdmZavelix::TdmZavelix() = default;
TdmZavelix::~TdmZavelix() = default;

bool TdmZavelix::TryUpdateExe() { return false; }

void TdmZavelix::Run() {}

}  // namespace zv
