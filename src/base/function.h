// Function: a copyable callable with a fixed call signature (completion callbacks).
//
// An empty Function holds no functor; calling it throws boost::bad_function_call ("call to
// empty boost::function"). The call takes the signature's arguments by value, so a Ptr
// argument holds one more reference to its object for the duration of the call.
//
//   Function<void(Ptr<RpcBase>)> done([](Ptr<RpcBase> rpc) { ... });
//   done(rpc);
#ifndef VOREL_BASE_FUNCTION_H
#define VOREL_BASE_FUNCTION_H

#include <type_traits>
#include <utility>

#include <boost/function.hpp>

namespace vorel {

template <class Signature>
struct Function;

namespace detail {

template <class Signature>
class FunctionBase;

template <class R, class... Args>
class FunctionBase<R(Args...)> {
 protected:
  FunctionBase() = default;
  explicit FunctionBase(boost::function<R(Args...)> underlying) : underlying_(std::move(underlying)) {}
  // Stores functor directly (no intermediate boost::function to move from).
  struct FromFunctor {};
  template <class F>
  FunctionBase(FromFunctor, F&& functor) : underlying_(std::forward<F>(functor)) {}

  boost::function<R(Args...)> underlying_;
};

}  // namespace detail

template <class R, class... Args>
struct Function<R(Args...)> : detail::FunctionBase<R(Args...)> {
  using Underlying = boost::function<R(Args...)>;

  // Empty: holds no functor.
  Function() = default;
  Function(Underlying underlying) : detail::FunctionBase<R(Args...)>(std::move(underlying)) {}
  // From any functor callable with the signature (a lambda, a function pointer).
  template <class F, class = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<F>, Function> &&
                                              !std::is_same_v<std::remove_cvref_t<F>, Underlying> &&
                                              std::is_invocable_r_v<R, F&, Args...>>>
  Function(F functor)
      : detail::FunctionBase<R(Args...)>(typename detail::FunctionBase<R(Args...)>::FromFunctor(), std::move(functor)) {}

  // Calls the held functor; boost::bad_function_call when there is none.
  R operator()(Args... args) const { return this->underlying_(std::forward<Args>(args)...); }

  bool empty() const { return this->underlying_.empty(); }
};

}  // namespace vorel

#endif  // VOREL_BASE_FUNCTION_H
