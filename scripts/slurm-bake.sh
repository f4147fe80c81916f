#!/bin/sh
# Bakes one level on a Slurm cluster: one rank per node, every core of the
# node lighting for it. Submit from the level's folder (shared by the nodes):
#
#   sbatch --nodes=4 scripts/slurm-bake.sh lvl [option letters]
#
# Each rank loads the level and builds its own lighting context, so each
# node needs the memory of a one-process bake; rank 0 writes the outputs
# into the folder as a plain run does. Needs Bakelux built with MPI (the
# Open MPI that `scripts/install-deps.sh` installs) on every node.
#SBATCH --job-name=bakelux
#SBATCH --ntasks-per-node=1
#SBATCH --exclusive
set -e
BAKELUX=${BAKELUX:-Bakelux}
# LIGHTMAP.THREADS = 0 (the default) uses every core each rank has.
srun --mpi=pmix "$BAKELUX" "$@"
