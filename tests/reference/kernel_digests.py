# Independent model: every float32 operation rounded on its own (product and
# sum formed exactly/in double, then rounded to float32, which is correct
# rounding for +,-,* since 53 >= 2*24+2). FNV-1a digest over the bytes.
import struct, sys
M64=(1<<64)-1
FLT_MIN=2.0**-126
def f32(x):
    r=struct.unpack('<f', struct.pack('<f', x))[0]
    if r!=0 and abs(r)<FLT_MIN: raise Exception("subnormal")
    return r
def mul(a,b): return f32(a*b)
def add(a,b): return f32(a+b)
def sub(a,b): return f32(a-b)
class Rng:
    def __init__(s,seed): s.s=(seed*0x9E3779B97F4A7C15+1)&M64
    def next(s):
        s.s=(s.s*6364136223846793005+1442695040888963407)&M64
        return (s.s>>33)&0xffffffff
    def range(s,amp): return (s.next()%((2*amp+1)&0xffffffff))-amp
    def uniform(s,amp): return f32(float(s.range(1<<20))*f32(amp/1048576.0))
def noise(n,seed,amp):
    r=Rng(seed); return [r.uniform(amp) for _ in range(n)]
def fnv(data,h=0xcbf29ce484222325):
    for c in data:
        h^=c; h=(h*0x100000001b3)&M64
    return h
def fbytes(v): return struct.pack('<%df'%len(v),*v)
def dbytes(v): return struct.pack('<%dd'%len(v),*v)

FL=lambda s:[f32(float(x)) for x in s]
BQ_b=FL(["0.0200834433","0.0401668866","0.0200834433"]); BQ_a=FL(["1","-1.56101808","0.641351854"])
g4=1.2074602177142291e-07; g6=0.0010907126686904866; g3=0.0207878012
A4S=['1','-3.88897533','5.67225084','-3.67743294','0.89415936']
A6S=['1','-5.54962032','12.8758408','-15.9870666','11.2043508','-4.20266721','0.659165372']
A3S=['1','-1.97369759','1.3768488','-0.32']
B4S=["%.9g"%f32(g4*k) for k in (1,4,6,4,1)]
B6S=["%.9g"%f32(g6*k) for k in (1,0,-3,0,3,0,-1)]
B3S=["%.9g"%f32(g3*k) for k in (1,2,1,0.5)]
A4D=[1,-3.8889753281443773,5.6722508406592462,-3.6774329405785204,0.89415935999999985]
A6D=[1,-5.549620316272998,12.875840820614023,-15.987066557540972,11.204350806252492,-4.2026672114943064,0.65916537209999992]
B4D=[g4*k for k in (1,4,6,4,1)]
B6D=[g6*k for k in (1,0,-3,0,3,0,-1)]
A1D=[1.0,-0.9]; B1D=[0.05,0.05]
print("B4", B4S); print("B6", B6S); print("B3", B3S)
print("B4D", [repr(x) for x in B4D]); print("B6D", [repr(x) for x in B6D])

def step_f(b,a,s,x):  # s: list of N floats for one channel
    N=len(b)-1
    y=add(s[0],mul(b[0],x))
    for k in range(1,N): s[k-1]=add(sub(mul(b[k],x),mul(a[k],y)),s[k])
    s[N-1]=sub(mul(b[N],x),mul(a[N],y))
    return y
def step_d(b,a,s,x):
    N=len(b)-1
    y=s[0]+b[0]*x
    for k in range(1,N): s[k-1]=(b[k]*x-a[k]*y)+s[k]
    s[N-1]=b[N]*x-a[N]*y
    return y
def to_f32_nocheck(x): return struct.unpack('<f', struct.pack('<f', x))[0]

FRAMES=300; BLOCKS=3
def run_case(kind,b,a):
    N=len(b)-1; h=0xcbf29ce484222325
    sa=[0.0]*N; sb=[0.0]*N
    for blk in range(BLOCKS):
        xa=noise(FRAMES,1+2*blk,32768.0); xb=noise(FRAMES,2+2*blk,32768.0)
        if kind=="one":
            ya=[step_f(b,a,sa,x) for x in xa]; h=fnv(fbytes(ya),h)
        elif kind=="two":
            ya=[step_f(b,a,sa,x) for x in xa]; yb=[step_f(b,a,sb,x) for x in xb]
            h=fnv(fbytes(ya),h); h=fnv(fbytes(yb),h)
        else:
            ya=[f32(step_d(b,a,sa,x)) for x in xa]; yb=[f32(step_d(b,a,sb,x)) for x in xb]
            h=fnv(fbytes(ya),h); h=fnv(fbytes(yb),h)
    st=[]
    for k in range(N): st+= [sa[k], sb[k]]
    if kind=="one": st=[sa[0],sa[1],0.0,0.0]
    h=fnv(dbytes(st) if kind=="double" else fbytes(st),h)
    return h
cases=[("iir_filter order 2","one",BQ_b,BQ_a),("twochan order 2","two",BQ_b,BQ_a),
       ("xttwochan order 3","two",FL(B3S),FL(A3S)),("xttwochan order 4","two",FL(B4S),FL(A4S)),
       ("xttwochan order 6","two",FL(B6S),FL(A6S)),
       ("double order 1","double",B1D,A1D),("double order 4","double",B4D,A4D),("double order 6","double",B6D,A6D)]
for name,kind,b,a in cases:
    print("IIR %-22s 0x%016xull"%(name,run_case(kind,b,a)))

# mixing kernels on an arena of 8 planes of n samples
n=257
G=[f32(float(x)) for x in ("0.707106769","-1.29999995","0.449999988","1.70000005")]
g1,g2,g3,g4m=G
def arena(): return [noise(n,50+j,32768.0) for j in range(8)]
def k_mul(P):
    for i in range(n): P[1][i]=mul(P[0][i],g1); P[3][i]=mul(P[2][i],g1)
def k_add(P):
    for i in range(n): a,b=P[0][i],P[2][i]; P[1][i]=add(a,b); P[3][i]=sub(a,b)
def k_mul_add(P):
    for i in range(n): p=mul(P[0][i],g1); q=mul(P[2][i],g2); P[1][i]=add(p,q); P[3][i]=sub(p,q)
def k_add3(P):
    for i in range(n):
        P[4][i]=add(P[4][i],P[2][i]); P[5][i]=add(P[5][i],P[3][i])
        P[0][i]=add(P[0][i],P[4][i]); P[1][i]=add(P[1][i],P[5][i])
def k_mul_add2(P):
    for i in range(n): P[1][i]=add(P[1][i],mul(P[0][i],g1)); P[3][i]=add(P[3][i],mul(P[2][i],g1))
def k_mul_add3(P):
    for i in range(n):
        m=P[2][i]; P[0][i]=add(mul(P[0][i],g1),mul(m,g2)); P[1][i]=add(mul(P[1][i],g1),mul(m,g2))
def k_mul_add4(P):
    for i in range(n):
        G0,G1,G2,G3=P[2][i],P[3][i],P[4][i],P[5][i]
        t0=sub(mul(G0,g3),mul(G2,g4m)); t1=sub(mul(G1,g3),mul(G3,g4m))
        P[0][i]=add(P[0][i],add(mul(G0,g1),mul(t0,g2))); P[1][i]=add(P[1][i],add(mul(G1,g1),mul(t1,g2)))
        P[4][i]=t0; P[5][i]=t1
def k_add_mul(P):
    for i in range(n): a,b=P[0][i],P[1][i]; P[2][i]=mul(add(a,b),g1); P[3][i]=mul(sub(a,b),g1)
def k_add_mul2(P):
    for i in range(n): P[0][i]=mul(add(P[1][i],P[2][i]),g1)
def k_mul_add1(P):
    for i in range(n):
        Y2,Y4,Y5=P[4][i],P[6][i],P[7][i]
        s=add(Y4,Y2); d=sub(Y4,Y2); w=mul(Y5,g1)
        P[0][i]=add(s,w); P[1][i]=sub(d,w); P[2][i]=s; P[3][i]=d
def k_spk_add(P):
    for i in range(n): P[0][i]=add(P[0][i],P[2][i]); P[1][i]=add(P[1][i],P[3][i])
def k_add_mul3(P):
    for i in range(n):
        P[2][i]=sub(P[2][i],P[4][i]); P[3][i]=sub(P[3][i],P[5][i])
        P[0][i]=add(P[0][i],mul(P[2][i],g1)); P[1][i]=add(P[1][i],mul(P[3][i],g1))
for name,k in [("headp_mul_neon",k_mul),("headp_add_neon",k_add),("headp_mul_add_neon",k_mul_add),
               ("headp_add3_neon",k_add3),("headp_mul_add2_neon",k_mul_add2),("headp_mul_add3_neon",k_mul_add3),
               ("headp_mul_add4_neon",k_mul_add4),("spk_add_mul_neon",k_add_mul),("spk_add_mul2_neon",k_add_mul2),
               ("spk_mul_add1_neon",k_mul_add1),("spk_add_neon",k_spk_add),("spk_add_mul3_neon",k_add_mul3),
               ("spk_mul_add2_neon",k_mul_add3)]:
    P=arena(); k(P); h=0xcbf29ce484222325
    for pl in P: h=fnv(fbytes(pl),h)
    print("MIX %-22s 0x%016xull"%(name,h))
