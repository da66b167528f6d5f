# Sourced by the Slurm scripts: a Slurm cluster of three nodes (n1 … n3, 5 CPUs each)
# on this machine, all of it in one folder, for as long as the script runs. The
# partition "test" (the default) has all three nodes, "one" only n1.
#
# start_cluster DIR: munged (as the munge user), slurmctld and three slurmd, each
# with SLURM_CONF=DIR/slurm.conf; waits until every node is idle. stop_cluster ends
# them (call it from the script's EXIT trap). Needs root, as CI has.

cluster_ports=(17001 17002 17003)

start_cluster() {
  cluster=$1
  mkdir -p "$cluster/state" "$cluster/spool" "$cluster/munge"
  local host
  host=$(hostname -s)
  # A port for the controller that nothing else here uses.
  local control_port=$((16000 + RANDOM % 800))
  cat >"$cluster/slurm.conf" <<CONF
ClusterName=kotovane
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$control_port
AuthType=auth/munge
AuthInfo=socket=$cluster/munge/munge.socket.2,cred_expire=5
CredType=cred/munge
MpiDefault=none
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool/%n
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd-%n.pid
SlurmctldLogFile=$cluster/slurmctld.log
SlurmdLogFile=$cluster/slurmd-%n.log
SlurmctldDebug=info
SlurmdDebug=info
ReturnToService=2
SlurmdTimeout=8
SlurmctldTimeout=10
MessageTimeout=5
KillWait=5
InactiveLimit=0
MinJobAge=300
JobRequeue=1
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
SchedulerParameters=sched_interval=1,bf_interval=1
NodeName=n1 NodeHostname=$host NodeAddr=127.0.0.1 Port=${cluster_ports[0]} CPUs=5 State=UNKNOWN
NodeName=n2 NodeHostname=$host NodeAddr=127.0.0.1 Port=${cluster_ports[1]} CPUs=5 State=UNKNOWN
NodeName=n3 NodeHostname=$host NodeAddr=127.0.0.1 Port=${cluster_ports[2]} CPUs=5 State=UNKNOWN
PartitionName=test Nodes=n1,n2,n3 Default=YES MaxTime=INFINITE State=UP
PartitionName=one Nodes=n1 MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$cluster/slurm.conf
  chown munge:munge "$cluster/munge"
  chmod 0755 "$cluster/munge"
  install -o munge -g munge -m 0400 /etc/munge/munge.key "$cluster/munge/munge.key"
  runuser -u munge -- munged --socket="$cluster/munge/munge.socket.2" \
    --key-file="$cluster/munge/munge.key" --pid-file="$cluster/munge/munged.pid" \
    --log-file="$cluster/munge/munged.log" --seed-file="$cluster/munge/munge.seed"
  slurmctld -i
  for node in n1 n2 n3; do start_node "$node"; done
  wait_nodes_idle 3 60 || { tail -n 30 "$cluster"/*.log >&2; return 1; }
}

# start_node NAME: its slurmd (again).
start_node() {
  mkdir -p "$cluster/spool/$1"
  slurmd -N "$1"
}

# wait_nodes_idle COUNT SECONDS: until COUNT nodes are up (idle, mixed or allocated).
wait_nodes_idle() {
  local deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    local up
    up=$(sinfo -h -N -o '%T' 2>/dev/null | grep -cE '^(idle|mixed|allocated)$' || true)
    ((up >= $1)) && return 0
    sleep 0.5
  done
  sinfo -N >&2 || true
  return 1
}

# node_pid NAME: the pid of that node's slurmd.
node_pid() { cat "$cluster/slurmd-$1.pid" 2>/dev/null; }

# cluster_pids: every process of this cluster (the daemons, slurmstepd and the tasks
# they run): those whose environment names this cluster's configuration.
cluster_pids() {
  local proc
  for proc in /proc/[0-9]*; do
    [[ ${proc#/proc/} == "$$" ]] && continue
    if { tr '\0' '\n' <"$proc/environ"; } 2>/dev/null | grep -qxF "SLURM_CONF=$cluster/slurm.conf"; then
      echo "${proc#/proc/}"
    fi
  done
  [[ -f $cluster/munge/munged.pid ]] && cat "$cluster/munge/munged.pid"
  return 0
}

stop_cluster() {
  [[ -n ${cluster:-} && -f $cluster/slurm.conf ]] || return 0
  local pids pid
  pids=$(cluster_pids)
  for pid in $pids; do kill -TERM "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    local alive=0
    for pid in $pids; do
      [[ $(ps -o stat= -p "$pid" 2>/dev/null) =~ ^[^Z] ]] && alive=1
    done
    ((alive)) || return 0
    sleep 0.1
  done
  for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
  return 0
}
