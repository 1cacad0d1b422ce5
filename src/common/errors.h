#pragma once
// Exception classes of the program. Every failure carries a Russian message;
// the stack is captured where the exception is constructed so that the log's
// exception record can list it.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv {

class Exception : public std::exception {
public:
  explicit Exception(std::string message);
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const { return FMessage; }
  void SetMessage(std::string m) { FMessage = std::move(m); }
  // Class name as written in the log ("Exception", "EFatal", ...).
  virtual std::string ClassName() const { return "Exception"; }
  // Code address where the exception was raised.
  const void* Address() const { return FAddress; }
  // One line per frame, captured at construction.
  const std::vector<std::string>& Stack() const { return FStack; }

private:
  std::string FMessage;
  const void* FAddress = nullptr;
  std::vector<std::string> FStack;
};

#define ZV_EXCEPTION_CLASS(Name, Base)                                    \
  class Name : public Base {                                               \
  public:                                                                  \
    using Base::Base;                                                      \
    std::string ClassName() const override { return #Name; }              \
  }

ZV_EXCEPTION_CLASS(EFatal, Exception);
ZV_EXCEPTION_CLASS(EUserError, Exception);
ZV_EXCEPTION_CLASS(EWarning, Exception);
// Silent abort: never logged.
ZV_EXCEPTION_CLASS(EAbort, Exception);

// A database error of the Firebird client layer: keeps the SQL code and the
// Firebird error number (the first GDS code of the status vector).
class EIBCError : public Exception {
public:
  EIBCError(std::string message, int sqlCode, int64_t errorNumber)
      : Exception(std::move(message)), FSqlCode(sqlCode), FErrorNumber(errorNumber) {}
  std::string ClassName() const override { return "EIBCError"; }
  int SqlCode() const { return FSqlCode; }
  int64_t ErrorNumber() const { return FErrorNumber; }

private:
  int FSqlCode;
  int64_t FErrorNumber;
};

// Class name of any exception for the log: our own classes give their name,
// others their demangled type name.
std::string ExceptionClassName(const std::exception& e);

// Stack of the current call, one line per frame (skipping `skip` innermost frames).
std::vector<std::string> CaptureStack(int skip = 0);

}  // namespace zv
