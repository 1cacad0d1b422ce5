#pragma once
// The main data module: owns the objects of one run and drives it.
namespace zv {

class TdmZavelix {
public:
  TdmZavelix();
  ~TdmZavelix();
  TdmZavelix(const TdmZavelix&) = delete;
  TdmZavelix& operator=(const TdmZavelix&) = delete;

  // True when the executable was replaced by a newer one and must restart.
  bool TryUpdateExe();
  // Runs the enabled supplier slots.
  void Run();
};

}  // namespace zv
