# Prints every named GLib source the main thread arms, with the monotonic
# time (microseconds) it is due, or stops (-1). WebKit names its
# RunLoop timers, so this tells whose timer keeps a main loop awake.
# Used by `bench/run --name-timers`; reads GSource's name field directly
# (offset 80 on x86-64 GLib 2.x), since calling into a running GUI program
# from a breakpoint is not safe.
set pagination off
set confirm off
set breakpoint pending on
set print thread-events off
handle SIGPIPE SIGTERM nostop noprint pass
break g_source_set_ready_time
commands
silent
if $_thread == 1 && *(char**)($rdi+80) != 0
  printf "READY-TIME %ld %s\n", $rsi, *(char**)($rdi+80)
end
continue
end
run
